// The settings view: every edit is saved at once; also the permissions, launch at login, the
// two-step Clear Cache and the way back to the history.
import { type ReactNode, useRef } from "react";
import { type ShortcutCaptureHandle, ShortcutCapture } from "./ShortcutCapture";
import { Switch } from "./Switch";
import { hasText, type TranslationKey, UI_LANGUAGES, useT } from "./lang";
import { isMac } from "./platform";
import { DEFAULT_WEB_SHORTCUT, DEFAULT_WEB_URL } from "./settings";
import { pttKeyLabel } from "./shortcuts";
import type { AppSettings } from "./types";

export const ASR_LANGUAGES = ["auto", "zh-cn", "en-us", "zh-hk", "zh-cn-yue"] as const;
const uiLanguageCodes = UI_LANGUAGES.map((lang) => lang.code);

export interface SettingsViewProps {
  settings: AppSettings;
  micGranted: boolean;
  accessibilityGranted: boolean;
  launchAtLogin: boolean;
  accessibilityWarning: boolean;
  clearArmed: boolean;
  /** Replaces the given keys in the page's copy and saves it. */
  onEdit: (patch: Partial<AppSettings>) => Promise<void>;
  onChooseUiLanguage: (code: string) => void;
  onArmClear: (armed: boolean) => void;
  onConfirmClearCache: () => void;
  onDone: () => void;
  onOpenAbout: () => void;
  onEnableLaunchAtLogin: () => void;
  onDisableLaunchAtLogin: () => void;
  onEnableMicrophone: () => void;
  onEnableAccessibility: () => void;
}

const labelClass = "text-sm font-semibold text-[var(--text)]";
const hintClass = "text-xs text-[var(--text-secondary)]";
const accentButton = "w-full rounded-lg bg-[var(--accent)] px-3 py-2 text-sm text-white";

function Section(props: { children: ReactNode; testId?: string }) {
  return (
    <section className="settings-section" data-testid={props.testId}>
      {props.children}
    </section>
  );
}

/**
 * Stands for a stored value that none of a select's options offers (a language the pages or the core
 * know but the selector does not list). Without it the select would show its first option as chosen,
 * and picking that option would fire no change, so it could never be sent. It shows the value's name
 * from the tables (under labelPrefix + value) when they hold one, the value itself otherwise.
 */
function UnofferedValue({ value, offered, labelPrefix }: { value: string; offered: readonly string[]; labelPrefix: string }) {
  const { t } = useT();
  if (offered.includes(value)) return null;
  const key = `${labelPrefix}${value}`;
  return (
    <option value={value} disabled hidden>
      {hasText(key) ? t(key as TranslationKey) : value}
    </option>
  );
}

function EnabledBox() {
  const { t } = useT();
  return (
    <div className="mt-2 rounded-lg px-3 py-2 text-sm" style={{ color: "#34c759", background: "#34c75920" }}>
      {t("onboarding.status.enabled")}
    </div>
  );
}

export function SettingsView(props: SettingsViewProps) {
  const { t } = useT();
  const { settings } = props;
  const capture = useRef<ShortcutCaptureHandle>(null);
  const ptt = settings.ptt_key || "RightCtrl";
  const usesPttKey = !settings.shortcut;
  const uiLanguage = settings.ui_language || "en";

  return (
    <div data-testid="settings-view" className="mx-auto max-w-md p-4">
      <header className="mb-3 flex items-center justify-between">
        <h1 className="m-0 text-lg font-semibold">{t("settings.title")}</h1>
        <div className="flex items-center gap-2">
          {props.clearArmed ? (
            <button
              type="button"
              data-testid="clear-cache-confirm"
              className="rounded-lg px-3 py-1 text-xs"
              style={{ color: "#fff", background: "#ff8c00" }}
              onClick={props.onConfirmClearCache}
            >
              {t("settings.clear_cache_confirm")}
            </button>
          ) : (
            <button
              type="button"
              data-testid="clear-cache"
              className="rounded-lg px-3 py-1 text-xs"
              style={{ color: "#fff", background: "#ff453a" }}
              onClick={() => props.onArmClear(true)}
            >
              {t("settings.clear_cache")}
            </button>
          )}
          {props.clearArmed && (
            <button
              type="button"
              data-testid="clear-cache-cancel"
              className="rounded-lg border border-[var(--border)] bg-[var(--card)] px-3 py-1 text-xs text-[var(--text-secondary)]"
              onClick={() => props.onArmClear(false)}
            >
              {t("common.cancel")}
            </button>
          )}
          <button
            type="button"
            data-testid="settings-done"
            className="rounded-lg bg-[var(--accent)] px-3 py-1 text-xs text-white"
            onClick={props.onDone}
          >
            {t("settings.done")}
          </button>
        </div>
      </header>

      <Section testId="row-asr-language">
        <label className={labelClass} htmlFor="asr-language">
          {t("settings.asr_language")}
        </label>
        <select
          id="asr-language"
          data-testid="asr-language"
          className="mt-2 w-full rounded-lg px-3 py-1.5 text-sm"
          value={settings.language}
          onChange={(e) => void props.onEdit({ language: e.target.value })}
        >
          <UnofferedValue value={settings.language} offered={ASR_LANGUAGES} labelPrefix="settings.asr_option." />
          {ASR_LANGUAGES.map((code) => (
            <option key={code} value={code}>
              {t(`settings.asr_option.${code}` as TranslationKey)}
            </option>
          ))}
        </select>
      </Section>

      <Section testId="row-ui-language">
        <label className={labelClass} htmlFor="ui-language">
          {t("settings.ui_language")}
        </label>
        <div className={hintClass} style={{ opacity: 0.6 }}>
          {t("settings.ui_language_hint")}
        </div>
        <select
          id="ui-language"
          data-testid="ui-language"
          className="mt-2 w-full rounded-lg px-3 py-1.5 text-sm"
          value={uiLanguage}
          onChange={(e) => props.onChooseUiLanguage(e.target.value)}
        >
          <UnofferedValue value={uiLanguage} offered={uiLanguageCodes} labelPrefix="ui_lang." />
          {UI_LANGUAGES.map((lang) => (
            <option key={lang.code} value={lang.code}>
              {t(lang.labelKey)}
            </option>
          ))}
        </select>
      </Section>

      <Section testId="row-sound">
        <div className="flex items-center justify-between gap-3">
          <span className={labelClass}>{t("settings.sound_effects")}</span>
          <Switch
            testId="sound-enabled"
            label={t("settings.sound_effects")}
            checked={settings.sound_enabled}
            onChange={() => void props.onEdit({ sound_enabled: !settings.sound_enabled })}
          />
        </div>
      </Section>

      <Section testId="row-direct-typing">
        <div className="flex items-center justify-between gap-3">
          <div>
            <div className={labelClass}>{t("settings.direct_typing")}</div>
            <div className={hintClass} style={{ opacity: 0.6 }}>
              {t("settings.direct_typing_hint")}
            </div>
          </div>
          <Switch
            testId="direct-typing"
            label={t("settings.direct_typing")}
            checked={settings.direct_typing}
            onChange={() => void props.onEdit({ direct_typing: !settings.direct_typing })}
          />
        </div>
      </Section>

      <Section testId="row-shortcut">
        <div className={labelClass}>{t("onboarding.title.shortcut")}</div>
        <div className={`${hintClass} mb-2`}>
          {t("onboarding.hint.shortcut", { hotkey: pttKeyLabel(ptt) })}
        </div>
        <ShortcutCapture
          ref={capture}
          testId="shortcut-capture"
          label={t("onboarding.title.shortcut")}
          shortcut={settings.shortcut}
          pttKey={settings.ptt_key}
          onCapture={(combination) => props.onEdit({ shortcut: combination })}
        />
        <div className="mt-2 flex flex-wrap gap-3 text-sm">
          {!usesPttKey && (
            <button type="button" data-testid="shortcut-reset" className="text-[var(--accent)]" onClick={() => void props.onEdit({ shortcut: "" })}>
              {t("settings.action.reset")}
            </button>
          )}
          <button
            type="button"
            data-testid="ptt-right-alt"
            className={usesPttKey && settings.ptt_key === "RightAlt" ? "text-[var(--accent)]" : "text-[var(--text-secondary)]"}
            onClick={() => void props.onEdit({ shortcut: "", ptt_key: "RightAlt" })}
          >
            {isMac ? "Right ⌥" : "Right Alt"}
          </button>
          <button
            type="button"
            data-testid="ptt-right-ctrl"
            className={usesPttKey && ptt === "RightCtrl" ? "text-[var(--accent)]" : "text-[var(--text-secondary)]"}
            onClick={() => void props.onEdit({ shortcut: "", ptt_key: "RightCtrl" })}
          >
            {isMac ? "Right ⌘" : "Right Ctrl"}
          </button>
          <button
            type="button"
            data-testid="shortcut-custom"
            className={usesPttKey ? "text-[var(--text-secondary)]" : "text-[var(--accent)]"}
            // Keeps the focus in the capture box, so a click during a capture leaves it running.
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => capture.current?.startRecording()}
          >
            {t("settings.custom_shortcut")}
          </button>
        </div>
      </Section>

      <Section testId="row-web-url">
        <label className={labelClass} htmlFor="web-url">
          {`${t("settings.web_window")} URL`}
        </label>
        <input
          id="web-url"
          type="text"
          data-testid="web-url"
          className="mt-2 w-full rounded-lg px-3 py-1.5 text-sm"
          placeholder={DEFAULT_WEB_URL}
          value={settings.web_url}
          onChange={(e) => void props.onEdit({ web_url: e.target.value })}
        />
      </Section>

      <Section testId="row-web-shortcut">
        <div className={`${labelClass} mb-2`}>{t("settings.web_window_shortcut")}</div>
        <ShortcutCapture
          testId="web-shortcut-capture"
          label={t("settings.web_window_shortcut")}
          shortcut={settings.web_shortcut}
          onCapture={(combination) => props.onEdit({ web_shortcut: combination })}
        />
        {settings.web_shortcut && (
          <button
            type="button"
            data-testid="web-shortcut-reset"
            className="mt-2 text-sm text-[var(--accent)]"
            onClick={() => void props.onEdit({ web_shortcut: DEFAULT_WEB_SHORTCUT })}
          >
            {t("settings.action.reset")}
          </button>
        )}
      </Section>

      <Section testId="row-launch-at-login">
        <div className={`${labelClass} mb-2`}>{t("onboarding.title.autostart")}</div>
        {props.launchAtLogin ? (
          <div className="flex items-center justify-between text-sm" style={{ color: "#34c759" }}>
            <span>{t("onboarding.status.enabled")}</span>
            <button
              type="button"
              data-testid="launch-at-login-disable"
              className="rounded-lg border border-[var(--border)] px-2 py-0.5 text-xs text-[var(--text-secondary)]"
              onClick={props.onDisableLaunchAtLogin}
            >
              {t("settings.action.disable")}
            </button>
          </div>
        ) : (
          <button type="button" data-testid="launch-at-login-enable" className={accentButton} onClick={props.onEnableLaunchAtLogin}>
            {t("onboarding.action.enable_autostart")}
          </button>
        )}
      </Section>

      <Section testId="row-microphone">
        <div className={labelClass}>{t("settings.section.microphone")}</div>
        {props.micGranted ? (
          <EnabledBox />
        ) : (
          <button type="button" data-testid="enable-microphone" className={`${accentButton} mt-2`} onClick={props.onEnableMicrophone}>
            {t("settings.action.enable_mic")}
          </button>
        )}
      </Section>

      <Section testId="row-accessibility">
        {props.accessibilityWarning && (
          <div
            role="alert"
            data-testid="accessibility-warning"
            className="mb-2 rounded-lg border px-3 py-2 text-xs"
            style={{ color: "#ff9500", background: "#ff950020", borderColor: "#ff950040" }}
          >
            {t("settings.accessibility_warning")}
          </div>
        )}
        <div className={labelClass}>{t("settings.section.accessibility")}</div>
        {props.accessibilityGranted ? (
          <EnabledBox />
        ) : (
          <button
            type="button"
            data-testid="enable-accessibility"
            className={`${accentButton} mt-2`}
            onClick={props.onEnableAccessibility}
          >
            {t("settings.action.enable_accessibility")}
          </button>
        )}
      </Section>

      <div className="mt-3 text-center">
        <button
          type="button"
          data-testid="open-about"
          className="text-sm text-[var(--text-secondary)]"
          style={{ opacity: 0.5 }}
          onClick={props.onOpenAbout}
        >
          {`${t("about.title")} Velloquent`}
        </button>
      </div>
    </div>
  );
}

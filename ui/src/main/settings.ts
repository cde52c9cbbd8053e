// The page's side of the settings record: the stand-in used when the core cannot be read, and the
// save that sends the page's copy whole.
import { invoke } from "../bridge";
import { answerWithin, STEP_ANSWER_WAIT_MS } from "./answerWithin";
import type { AppSettings } from "./types";

export const DEFAULT_WEB_URL = "https://www.doubao.com/";
export const DEFAULT_WEB_SHORTCUT = "CmdOrCtrl+Shift+B";

/** Used when get_settings fails; the core fills every key it lacks with its default on save. */
export const SETTINGS_FALLBACK: AppSettings = {
  language: "auto",
  shortcut: "",
  web_url: DEFAULT_WEB_URL,
  web_shortcut: DEFAULT_WEB_SHORTCUT,
  sound_enabled: false,
  polish_mode: false,
  direct_typing: false,
  server_region: "default",
  ui_language: "zh-CN",
  ptt_key: "RightCtrl",
};

/**
 * Keys only the core writes (the overlay drag, launch at login, the web window's last address).
 * The page never edits them and its copy goes stale, so a save takes them from a fresh read.
 */
export const NATIVE_OWNED_KEYS = ["overlay_rx", "overlay_ry", "launch_at_login", "web_window_url"] as const;

/** The record a save sends: the page's copy with the core-owned keys of a fresh read. */
export function mergeNativeOwned(copy: AppSettings, fresh: AppSettings | null): AppSettings {
  if (!fresh) return copy;
  const merged: AppSettings = { ...copy };
  for (const key of NATIVE_OWNED_KEYS) {
    if (key in fresh) (merged as unknown as Record<string, unknown>)[key] = fresh[key];
  }
  return merged;
}

/**
 * Keys that change outside the saves: the page's interface-language selector stores its choice with
 * set_ui_language, and the tray stores both languages itself, each then updating the page's copy. A
 * save queued before such a change would carry the older language and land after it, so a save takes
 * these from the copy as it is when the save goes.
 */
export const LATEST_COPY_KEYS = ["language", "ui_language"] as const;

/** The record with the language keys of the latest copy. */
export function withLatestLanguages(record: AppSettings, latest: AppSettings | null): AppSettings {
  if (!latest) return record;
  const merged: AppSettings = { ...record };
  for (const key of LATEST_COPY_KEYS) merged[key] = latest[key];
  return merged;
}

export type SaveSettings = (settings: AppSettings) => Promise<void>;

/**
 * A save function whose saves run one after another in call order: each re-reads the settings,
 * keeps the core-owned keys of that read, takes the languages from the page's latest copy (`latest`)
 * and sends the record with save_settings. The read is waited for however long it takes: the core
 * answers the page's calls in the order they came, so a read held up behind a slow command holds a
 * save sent without it just as long, and a record built without it would carry the page's stale
 * copy of the core-owned keys over whatever the core stored meanwhile (an overlay dragged). A read
 * that fails (the core could not be read at all, as when the page runs on its stand-in settings)
 * sends the copy as it is, still with the latest languages. Replies of save_settings are not
 * examined; one without an answer within STEP_ANSWER_WAIT_MS no longer holds the saves after it:
 * each is sent after the one before it all the same.
 */
export function createSettingsSaver(latest: () => AppSettings | null = () => null): SaveSettings {
  let queue: Promise<void> = Promise.resolve();
  return (settings) => {
    const run = queue.then(async () => {
      const fresh = await invoke<AppSettings>("get_settings").catch(() => null);
      const record = withLatestLanguages(mergeNativeOwned(settings, fresh), latest());
      await answerWithin(invoke("save_settings", { settings: record }), STEP_ANSWER_WAIT_MS, null).catch(
        () => undefined,
      );
    });
    queue = run;
    return run;
  };
}

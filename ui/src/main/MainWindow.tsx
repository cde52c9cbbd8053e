// The main window's root: all page state, the start-up reads, the core's events, the permission
// polling, the banners and the actions the three views call.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke, listen, writeText } from "../bridge";
import { listenAll } from "../listenAll";
import { AboutView } from "./AboutView";
import { HistoryView } from "./HistoryView";
import { SettingsView } from "./SettingsView";
import { changeLanguage, useT } from "./lang";
import logo from "./logo.svg";
import { pollUntilTrue, sleep } from "./polling";
import { createSettingsSaver, SETTINGS_FALLBACK } from "./settings";
import { useTimedMark } from "./timedMark";
import type { AppSettings, HistoryEntry, View } from "./types";

export const PERMISSION_POLL_MS = 2000;
export const ERROR_BANNER_MS = 5000;
export const RESTART_REFUSED_MS = 3000;
export const COPIED_MARK_MS = 1500;
export const AUTOSTART_POLLS = 15;
export const AUTOSTART_POLL_MS = 500;

const VIEWS: readonly View[] = ["history", "settings", "about"];

/** The text of a rejected command: the bridge rejects with the error text itself. */
export const errorMessage = (error: unknown): string => (error instanceof Error ? error.message : String(error));

export function MainWindow() {
  const { t } = useT();
  const [view, setView] = useState<View>("history");
  const [entries, setEntries] = useState<HistoryEntry[]>([]);
  const [settings, setSettingsState] = useState<AppSettings | null>(null);
  const [settingsLoaded, setSettingsLoaded] = useState(false);
  const [expandedId, setExpandedId] = useState<number | null>(null);
  const [copiedId, markCopied] = useTimedMark<number>(COPIED_MARK_MS);
  const [retryingIds, setRetryingIds] = useState<ReadonlySet<number>>(() => new Set());
  const [micGranted, setMicGranted] = useState(false);
  const [accessibilityGranted, setAccessibilityGranted] = useState(false);
  const [errorText, setErrorText] = useState<string | null>(null);
  const [pendingUpdateVersion, setPendingUpdateVersion] = useState<string | null>(null);
  const [restartRefusal, markRestartRefused] = useTimedMark<true>(RESTART_REFUSED_MS);
  const restartRefused = restartRefusal !== null;
  const [launchAtLogin, setLaunchAtLogin] = useState(false);
  const [accessibilityWarning, setAccessibilityWarning] = useState(false);
  const [clearArmed, setClearArmed] = useState(false);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  // The settings copy is read by handlers between renders (keystrokes, events), so the ref is the
  // one the page writes first.
  const settingsRef = useRef<AppSettings | null>(null);
  const setSettings = useCallback((next: AppSettings | null) => {
    settingsRef.current = next;
    setSettingsState(next);
  }, []);

  const saveInOrder = useMemo(() => createSettingsSaver(() => settingsRef.current), []);
  /** Sends the given settings, or the page's copy, with save_settings; nothing while there is none. */
  const save = useCallback(
    (next?: AppSettings): Promise<void> => {
      const record = next ?? settingsRef.current;
      return record ? saveInOrder(record) : Promise.resolve();
    },
    [saveInOrder],
  );
  const editSettings = useCallback(
    (patch: Partial<AppSettings>): Promise<void> => {
      const current = settingsRef.current;
      if (!current) return Promise.resolve();
      const next = { ...current, ...patch };
      setSettings(next);
      return save(next);
    },
    [save, setSettings],
  );

  const later = useCallback((fn: () => void, ms: number) => {
    const handle = setTimeout(() => {
      timers.current.delete(handle);
      fn();
    }, ms);
    timers.current.add(handle);
  }, []);

  // The banner's timed errors (transcription and restart errors) are each cleared 5 s after they
  // came, taking along whatever timed error shows then. An error shown without a timer (a failed
  // Clear Cache) stays until another error replaces it: it starts a new owner, and the timers of
  // the errors before it no longer touch the banner.
  const errorOwner = useRef(0);
  const showError = useCallback(
    (text: string) => {
      const owner = errorOwner.current;
      setErrorText(text);
      later(() => {
        if (errorOwner.current === owner) setErrorText(null);
      }, ERROR_BANNER_MS);
    },
    [later],
  );
  const showLastingError = useCallback((text: string) => {
    errorOwner.current += 1;
    setErrorText(text);
  }, []);

  const readHistory = useCallback(
    () => invoke<HistoryEntry[]>("get_history").then((list) => setEntries(list)),
    [],
  );
  const readPermissions = useCallback(
    () =>
      Promise.all([invoke<boolean>("check_microphone"), invoke<boolean>("check_accessibility")]).then(
        ([mic, accessibility]) => {
          setMicGranted(mic);
          setAccessibilityGranted(accessibility);
        },
        () => undefined,
      ),
    [],
  );
  const readLaunchAtLogin = useCallback(
    () => invoke<boolean>("get_launch_at_login").then((enabled) => setLaunchAtLogin(enabled), () => undefined),
    [],
  );

  // Start: every read and the listeners at once, none waiting for another.
  useEffect(() => {
    readHistory().catch(() => undefined);
    invoke<AppSettings>("get_settings")
      .then(
        (read) => setSettings(read),
        () => setSettings({ ...SETTINGS_FALLBACK }),
      )
      .finally(() => setSettingsLoaded(true));
    void readPermissions();
    void readLaunchAtLogin();

    const stopListening = listenAll([
      listen<null>("history-updated", () => {
        readHistory().catch(() => undefined);
      }),
      listen<{ version: string }>("update-downloaded", (e) => setPendingUpdateVersion(e.payload.version)),
      listen<string>("transcription-error", (e) => showError(e.payload)),
      listen<string>("tray-menu", (e) => {
        if ((VIEWS as readonly string[]).includes(e.payload)) setView(e.payload as View);
      }),
      listen<string>("language-changed", (e) => {
        const current = settingsRef.current;
        if (current) setSettings({ ...current, language: e.payload });
      }),
      listen<string>("ui-language-changed", (e) => {
        const current = settingsRef.current;
        if (current) setSettings({ ...current, ui_language: e.payload });
        void changeLanguage(e.payload);
      }),
      listen<null>("show-accessibility-warning", () => {
        setAccessibilityWarning(true);
        setView("settings");
      }),
    ]);

    const pending = timers.current;
    return () => {
      stopListening();
      for (const handle of pending) clearTimeout(handle);
      pending.clear();
    };
  }, [readHistory, readPermissions, readLaunchAtLogin, setSettings, showError]);

  // Re-read what is not granted yet every 2 s; a changed value restarts the timer, all granted stops it.
  useEffect(() => {
    if (micGranted && accessibilityGranted && launchAtLogin) return;
    const handle = setInterval(() => {
      if (!micGranted || !accessibilityGranted) void readPermissions();
      if (!launchAtLogin) void readLaunchAtLogin();
    }, PERMISSION_POLL_MS);
    return () => clearInterval(handle);
  }, [micGranted, accessibilityGranted, launchAtLogin, readPermissions, readLaunchAtLogin]);

  // Auto-paste needs the keyboard simulator, which can exist only once accessibility is granted.
  useEffect(() => {
    if (!accessibilityGranted) return;
    invoke("initialize_enigo").catch((error) => console.error("Failed to initialize auto-paste:", error));
    setAccessibilityWarning(false);
  }, [accessibilityGranted]);

  const restartToUpdate = useCallback(() => {
    invoke("restart_to_update").catch((error) => {
      const text = errorMessage(error);
      if (text.includes("Recording")) markRestartRefused(true);
      else showError(text);
    });
  }, [markRestartRefused, showError]);

  const copyEntry = useCallback(
    (entry: HistoryEntry) => {
      writeText(entry.text).then(
        () => markCopied(entry.id),
        () => undefined,
      );
    },
    [markCopied],
  );

  // Each running Retry owns its entry's turning icon until its own answer; a click on an entry
  // whose Retry runs starts no second one. The ref answers clicks that come before the next render.
  const retrying = useRef(new Set<number>());
  const retryEntry = useCallback(
    async (id: number) => {
      if (retrying.current.has(id)) return;
      retrying.current.add(id);
      setRetryingIds(new Set(retrying.current));
      try {
        await invoke<string>("retry_transcription", { id });
        await readHistory();
      } catch (error) {
        console.error("Retry failed:", error);
      } finally {
        retrying.current.delete(id);
        setRetryingIds(new Set(retrying.current));
      }
    },
    [readHistory],
  );

  const deleteEntry = useCallback((id: number) => {
    invoke("delete_history_entry", { id }).then(
      () => setEntries((list) => list.filter((entry) => entry.id !== id)),
      () => undefined,
    );
  }, []);

  const clearHistory = useCallback(() => {
    setClearArmed(false);
    invoke("clear_history").then(
      () => setEntries([]),
      () => undefined,
    );
  }, []);

  const clearAllData = useCallback(() => {
    setClearArmed(false);
    invoke("clear_all_data").then(
      () => setEntries([]),
      (error) => showLastingError(errorMessage(error)),
    );
  }, [showLastingError]);

  const chooseUiLanguage = useCallback(
    (code: string) => {
      const current = settingsRef.current;
      if (current) setSettings({ ...current, ui_language: code });
      void changeLanguage(code);
      invoke("set_ui_language", { language: code }).catch(() => undefined);
    },
    [setSettings],
  );

  const enableLaunchAtLogin = useCallback(async () => {
    try {
      await invoke<boolean>("request_autostart");
    } catch {
      return;
    }
    for (let poll = 0; poll < AUTOSTART_POLLS; poll++) {
      await sleep(AUTOSTART_POLL_MS);
      const enabled = await invoke<boolean>("get_launch_at_login").catch(() => false);
      if (enabled) {
        setLaunchAtLogin(true);
        return;
      }
    }
    // The request itself succeeded; the manager may only report it later.
    setLaunchAtLogin(true);
  }, []);

  const disableLaunchAtLogin = useCallback(() => {
    invoke("set_launch_at_login", { enabled: false }).then(
      () => setLaunchAtLogin(false),
      (error) => console.error("Failed to set launch at login:", error),
    );
  }, []);

  const enableMicrophone = useCallback(() => {
    invoke<boolean>("request_microphone")
      .then(() => pollUntilTrue("check_microphone", setMicGranted))
      .catch(() => undefined);
  }, []);

  const enableAccessibility = useCallback(() => {
    invoke<boolean>("request_accessibility")
      .then(() => pollUntilTrue("check_accessibility", setAccessibilityGranted))
      .catch(() => undefined);
  }, []);

  // Stable, so that the history cards are not redrawn when only another part of the page changes.
  const toggleExpanded = useCallback((id: number) => setExpandedId((current) => (current === id ? null : id)), []);
  const startRetry = useCallback((id: number) => void retryEntry(id), [retryEntry]);
  const openSettings = useCallback(() => setView("settings"), []);
  const showHistory = useCallback(() => setView("history"), []);

  if (!settingsLoaded) {
    return (
      <div data-testid="loading" className="flex h-screen flex-col items-center justify-center bg-[var(--bg)]">
        <img src={logo} alt="" width={36} height={36} style={{ opacity: 0.6 }} />
        <div className="mt-2 text-sm text-[var(--text-secondary)]">{t("app.loading")}</div>
      </div>
    );
  }

  // The history view stays mounted while the other two are open, so that coming back shows its
  // cards again instead of building them anew.
  const settingsShown = view === "settings" && settings !== null;
  const aboutShown = view === "about";
  return (
    <>
      <HistoryView
        hidden={settingsShown || aboutShown}
        entries={entries}
        settings={settings}
        expandedId={expandedId}
        copiedId={copiedId}
        retryingIds={retryingIds}
        clearArmed={clearArmed}
        errorText={errorText}
        pendingUpdateVersion={pendingUpdateVersion}
        restartRefused={restartRefused}
        onToggleExpanded={toggleExpanded}
        onCopy={copyEntry}
        onRetry={startRetry}
        onDelete={deleteEntry}
        onArmClear={setClearArmed}
        onConfirmClear={clearHistory}
        onRestart={restartToUpdate}
        onOpenSettings={openSettings}
      />
      {settingsShown && (
        <SettingsView
          settings={settings}
          micGranted={micGranted}
          accessibilityGranted={accessibilityGranted}
          launchAtLogin={launchAtLogin}
          accessibilityWarning={accessibilityWarning}
          clearArmed={clearArmed}
          onEdit={editSettings}
          onChooseUiLanguage={chooseUiLanguage}
          onArmClear={setClearArmed}
          onConfirmClearCache={clearAllData}
          onDone={() => {
            void save();
            setClearArmed(false);
            setView("history");
          }}
          onOpenAbout={() => setView("about")}
          onEnableLaunchAtLogin={() => void enableLaunchAtLogin()}
          onDisableLaunchAtLogin={disableLaunchAtLogin}
          onEnableMicrophone={enableMicrophone}
          onEnableAccessibility={enableAccessibility}
        />
      )}
      {aboutShown && <AboutView onDone={showHistory} />}
    </>
  );
}

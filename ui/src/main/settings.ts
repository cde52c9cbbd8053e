// The page's side of the settings record: the stand-in used when the core cannot be read, and the
// save that sends the page's copy whole.
import { invoke } from "../bridge";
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

export type SaveSettings = (settings: AppSettings) => Promise<void>;

/**
 * A save function whose saves run one after another in call order: each re-reads the settings,
 * keeps the core-owned keys of that read and sends the record with save_settings. Replies are not
 * examined; a failed read sends the copy as it is.
 */
export function createSettingsSaver(): SaveSettings {
  let queue: Promise<void> = Promise.resolve();
  return (settings) => {
    const run = queue.then(async () => {
      const fresh = await invoke<AppSettings>("get_settings").catch(() => null);
      await invoke("save_settings", { settings: mergeNativeOwned(settings, fresh) }).catch(() => undefined);
    });
    queue = run;
    return run;
  };
}

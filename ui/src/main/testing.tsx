// Helpers of the main window's component tests: a settings record, history entries, and renders
// that let the page's start-up reads settle under fake timers.
import { act, render } from "@testing-library/react";
import { vi } from "vitest";
import { bridgeMock } from "../test/bridgeMock";
import { MainWindow } from "./MainWindow";
import type { AppSettings, HistoryEntry } from "./types";

export const SETTINGS: AppSettings = {
  language: "auto",
  shortcut: "",
  sound_enabled: false,
  overlay_rx: null,
  overlay_ry: null,
  polish_mode: true,
  web_shortcut: "CmdOrCtrl+Shift+B",
  web_url: "https://www.doubao.com/",
  launch_at_login: false,
  direct_typing: true,
  server_region: "global",
  ui_language: "en",
  ptt_key: "RightCtrl",
  ai_services: [{ name: "Chat", url: "https://chat.example/", logo: "" }],
  web_window_x: 10,
  web_window_y: 20,
  web_window_w: 800,
  web_window_h: 600,
  web_window_url: null,
};

export function entry(id: number, over: Partial<HistoryEntry> = {}): HistoryEntry {
  return {
    id,
    text: `entry ${id}`,
    model: "official-asr",
    timestamp: 1_700_000_000 + id,
    duration_ms: null,
    audio_path: null,
    ...over,
  };
}

export interface StartAnswers {
  settings?: AppSettings;
  history?: HistoryEntry[];
  mic?: boolean;
  accessibility?: boolean;
  launchAtLogin?: boolean;
}

/** Lets resolved bridge answers and zero-delay timers run (fake timers must be on). */
export async function flush(): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
}

export async function advance(ms: number): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

/** Answers the start-up reads (granted and enabled unless told) and renders the page. */
export async function renderMainWindow(answers: StartAnswers = {}) {
  bridgeMock.answer("get_settings", answers.settings ?? SETTINGS);
  bridgeMock.answer("get_history", answers.history ?? []);
  bridgeMock.answer("check_microphone", answers.mic ?? true);
  bridgeMock.answer("check_accessibility", answers.accessibility ?? true);
  bridgeMock.answer("get_launch_at_login", answers.launchAtLogin ?? true);
  const view = render(<MainWindow />);
  await flush();
  return view;
}

/** Delivers a core event inside act. */
export async function emit<T>(event: string, payload: T): Promise<void> {
  await act(async () => {
    bridgeMock.emit(event, payload);
  });
  await flush();
}

export const savedSettings = () => bridgeMock.callsOf("save_settings").map((args) => args?.settings as AppSettings);

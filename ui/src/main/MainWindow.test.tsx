import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
vi.mock("../bridge", () => import("../test/bridgeMock"));
import { bridgeMock } from "../test/bridgeMock";
import { i18n } from "../i18n";
import { MainWindow } from "./MainWindow";
import { SETTINGS_FALLBACK } from "./settings";
import { advance, emit, entry, flush, renderMainWindow, savedSettings, SETTINGS } from "./testing";

const EVENTS = [
  "history-updated",
  "update-downloaded",
  "transcription-error",
  "tray-menu",
  "language-changed",
  "ui-language-changed",
  "show-accessibility-warning",
];

beforeEach(async () => {
  vi.useFakeTimers();
  await i18n.changeLanguage("en");
});
afterEach(() => {
  vi.useRealTimers();
});

const count = (cmd: string) => bridgeMock.callsOf(cmd).length;

describe("start", () => {
  test("sends every read and registers the listeners at once, showing the loading screen until the settings arrive", async () => {
    let answerSettings: (s: unknown) => void = () => {};
    bridgeMock.answer("get_settings", () => new Promise((resolve) => (answerSettings = resolve)));
    bridgeMock.answer("get_history", []);
    render(<MainWindow />);
    await flush();
    expect(bridgeMock.calls.map((c) => c.cmd).sort()).toEqual(
      ["check_accessibility", "check_microphone", "get_history", "get_launch_at_login", "get_settings"].sort(),
    );
    for (const event of EVENTS) expect(bridgeMock.listenerCount(event)).toBe(1);
    expect(screen.getByTestId("loading")).toHaveTextContent("Loading...");
    await act(async () => answerSettings(SETTINGS));
    await flush();
    expect(screen.queryByTestId("loading")).toBeNull();
    expect(screen.getByTestId("history-view")).toBeInTheDocument();
  });

  test("falls back to the stand-in settings when the read fails", async () => {
    bridgeMock.fail("get_settings");
    bridgeMock.answer("get_history", []);
    render(<MainWindow />);
    await flush();
    expect(screen.getByTestId("history-view")).toBeInTheDocument();
    await emit("tray-menu", "settings");
    fireEvent.click(screen.getByRole("switch", { name: "Sound Effects" }));
    await flush();
    expect(savedSettings()).toEqual([{ ...SETTINGS_FALLBACK, sound_enabled: true }]);
  });

  test("microphone and accessibility are taken together, only once both have answered", async () => {
    let answerMic: (v: boolean) => void = () => {};
    bridgeMock.answer("check_microphone", () => new Promise((resolve) => (answerMic = resolve)));
    bridgeMock.answer("check_accessibility", true);
    bridgeMock.answer("get_settings", SETTINGS);
    bridgeMock.answer("get_history", []);
    bridgeMock.answer("get_launch_at_login", true);
    render(<MainWindow />);
    await flush();
    await emit("tray-menu", "settings");
    expect(screen.getByTestId("enable-accessibility")).toBeInTheDocument();
    await act(async () => answerMic(true));
    await flush();
    expect(screen.queryByTestId("enable-accessibility")).toBeNull();
    expect(screen.queryByTestId("enable-microphone")).toBeNull();
  });

  test("teardown removes every listener and cancels the banner timers", async () => {
    const view = await renderMainWindow();
    await emit("transcription-error", "boom");
    view.unmount();
    for (const event of EVENTS) expect(bridgeMock.listenerCount(event)).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });

  test("teardown also cancels the copy mark's and the restart notice's timers", async () => {
    const view = await renderMainWindow({ history: [entry(1)] });
    await emit("update-downloaded", { version: "0.4.0" });
    bridgeMock.fail("restart_to_update", "Recording in progress");
    fireEvent.click(screen.getByTestId("restart-to-update"));
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    await flush();
    expect(screen.getByTestId("restart-to-update")).toHaveTextContent("Recording...");
    expect(screen.getByRole("button", { name: "Copy" })).toHaveAttribute("aria-pressed", "true");
    view.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("events", () => {
  test("history-updated reads the history again", async () => {
    await renderMainWindow({ history: [entry(1)] });
    expect(screen.getAllByTestId("history-entry")).toHaveLength(1);
    bridgeMock.answer("get_history", [entry(2), entry(1)]);
    await emit("history-updated", null);
    expect(screen.getAllByTestId("history-entry")).toHaveLength(2);
    expect(count("get_history")).toBe(2);
  });

  test.each([
    ["settings", "settings-view"],
    ["about", "about-view"],
    ["history", "history-view"],
  ])("tray-menu %s selects its view", async (payload, testId) => {
    await renderMainWindow();
    await emit("tray-menu", payload === "history" ? "about" : "history");
    await emit("tray-menu", payload);
    expect(screen.getByTestId(testId)).toBeInTheDocument();
  });

  test("tray-menu with any other payload leaves the view", async () => {
    await renderMainWindow();
    await emit("tray-menu", "settings");
    await emit("tray-menu", "quit");
    expect(screen.getByTestId("settings-view")).toBeInTheDocument();
  });

  test("language-changed updates the selector without saving; the next edit carries it", async () => {
    await renderMainWindow();
    await emit("tray-menu", "settings");
    await emit("language-changed", "zh-hk");
    expect(screen.getByTestId("asr-language")).toHaveValue("zh-hk");
    expect(count("save_settings")).toBe(0);
    fireEvent.click(screen.getByRole("switch", { name: "Direct Typing" }));
    await flush();
    expect(savedSettings()).toMatchObject([{ language: "zh-hk", direct_typing: false }]);
  });

  test("ui-language-changed switches the texts and the copy without saving", async () => {
    await renderMainWindow();
    await emit("tray-menu", "settings");
    await emit("ui-language-changed", "zh-TW");
    expect(i18n.language).toBe("zh-TW");
    expect(screen.getByTestId("ui-language")).toHaveValue("zh-TW");
    expect(count("save_settings")).toBe(0);
  });

  test("show-accessibility-warning opens the settings with the warning, cleared once accessibility is granted", async () => {
    bridgeMock.answer("check_accessibility", false);
    await renderMainWindow({ accessibility: false });
    await emit("show-accessibility-warning", null);
    expect(screen.getByTestId("settings-view")).toBeInTheDocument();
    expect(screen.getByTestId("accessibility-warning")).toBeInTheDocument();
    expect(count("initialize_enigo")).toBe(0);
    bridgeMock.answer("check_accessibility", true);
    await advance(2000);
    expect(screen.queryByTestId("accessibility-warning")).toBeNull();
    expect(count("initialize_enigo")).toBe(1);
  });

  test("a failed initialize_enigo goes to the console", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    bridgeMock.fail("initialize_enigo", "Accessibility not granted");
    await renderMainWindow();
    expect(log).toHaveBeenCalledWith("Failed to initialize auto-paste:", "Accessibility not granted");
  });
});

describe("error banner", () => {
  test("two errors 3 s apart: the second text shows, and the first's timer clears it 5 s after the first", async () => {
    await renderMainWindow();
    await emit("transcription-error", "first");
    expect(screen.getByTestId("error-banner")).toHaveTextContent("first");
    await advance(3000);
    await emit("transcription-error", "second");
    expect(screen.getByTestId("error-banner")).toHaveTextContent("second");
    await advance(1999);
    expect(screen.getByTestId("error-banner")).toHaveTextContent("second");
    await advance(1);
    expect(screen.queryByTestId("error-banner")).toBeNull();
  });

  test.each([
    ["3 s", 3000],
    ["the same moment", 0],
  ])("a Clear Cache failure %s after a transcription error outlives that error's timer", async (_name, gap) => {
    await renderMainWindow();
    await emit("transcription-error", "timeout");
    await advance(gap);
    await emit("tray-menu", "settings");
    bridgeMock.fail("clear_all_data", "database is locked");
    fireEvent.click(screen.getByTestId("clear-cache"));
    fireEvent.click(screen.getByTestId("clear-cache-confirm"));
    await flush();
    await emit("tray-menu", "history");
    await advance(60_000);
    expect(screen.getByTestId("error-banner")).toHaveTextContent("database is locked");
    // A later timed error replaces it and goes with its own timer.
    await emit("transcription-error", "closed");
    expect(screen.getByTestId("error-banner")).toHaveTextContent("closed");
    await advance(5000);
    expect(screen.queryByTestId("error-banner")).toBeNull();
  });

  test("shows the text unchanged", async () => {
    await renderMainWindow();
    await emit("transcription-error", "<b>Failed</b> & done");
    expect(screen.getByTestId("error-banner").textContent).toBe("<b>Failed</b> & done");
  });
});

describe("update banner", () => {
  test("announces the downloaded version; a refused restart shows the recording notice for 3 s", async () => {
    await renderMainWindow();
    expect(screen.queryByTestId("update-banner")).toBeNull();
    await emit("update-downloaded", { version: "0.4.0" });
    expect(screen.getByTestId("update-banner")).toHaveTextContent("v0.4.0 ready");
    const button = screen.getByTestId("restart-to-update");
    expect(button).toHaveTextContent("Restart to update");
    bridgeMock.fail("restart_to_update", "Recording in progress");
    fireEvent.click(button);
    await flush();
    expect(count("restart_to_update")).toBe(1);
    expect(button).toHaveTextContent("Recording...");
    expect(screen.queryByTestId("error-banner")).toBeNull();
    await advance(2999);
    expect(button).toHaveTextContent("Recording...");
    await advance(1);
    expect(button).toHaveTextContent("Restart to update");
  });

  test("a second refusal keeps the recording notice for its own full 3 s", async () => {
    await renderMainWindow();
    await emit("update-downloaded", { version: "0.4.0" });
    const button = screen.getByTestId("restart-to-update");
    bridgeMock.fail("restart_to_update", "Recording in progress");
    fireEvent.click(button);
    await flush();
    await advance(2000);
    fireEvent.click(button);
    await flush();
    await advance(2999);
    expect(button).toHaveTextContent("Recording...");
    await advance(1);
    expect(button).toHaveTextContent("Restart to update");
  });

  test("any other restart error goes to the error banner for 5 s", async () => {
    await renderMainWindow();
    await emit("update-downloaded", { version: "0.4.0" });
    bridgeMock.fail("restart_to_update", "install failed: disk full");
    fireEvent.click(screen.getByTestId("restart-to-update"));
    await flush();
    expect(screen.getByTestId("error-banner")).toHaveTextContent("install failed: disk full");
    expect(screen.getByTestId("restart-to-update")).toHaveTextContent("Restart to update");
    await advance(5000);
    expect(screen.queryByTestId("error-banner")).toBeNull();
  });
});

describe("permission polling", () => {
  test("with microphone and accessibility granted but launch at login off, only launch at login is re-read", async () => {
    await renderMainWindow({ launchAtLogin: false });
    await advance(6000);
    expect(count("get_launch_at_login")).toBe(4);
    expect(count("check_microphone")).toBe(1);
    expect(count("check_accessibility")).toBe(1);
  });

  test("a missing permission re-reads both permissions, not a granted launch at login", async () => {
    await renderMainWindow({ mic: false });
    await advance(4000);
    expect(count("check_microphone")).toBe(3);
    expect(count("check_accessibility")).toBe(3);
    expect(count("get_launch_at_login")).toBe(1);
  });

  test("stops once all three are true, and a changed value restarts the 2 s period", async () => {
    await renderMainWindow({ mic: false, launchAtLogin: false });
    await advance(1000);
    // Granted from outside the timer: the period starts again from here.
    bridgeMock.answer("check_microphone", true);
    await emit("tray-menu", "settings");
    fireEvent.click(screen.getByTestId("enable-microphone"));
    await flush();
    const micReads = count("check_microphone");
    await advance(1999);
    expect(count("get_launch_at_login")).toBe(1);
    await advance(1);
    expect(count("get_launch_at_login")).toBe(2);
    expect(count("check_microphone")).toBe(micReads);
    bridgeMock.answer("get_launch_at_login", true);
    await advance(2000);
    const total = bridgeMock.calls.length;
    await advance(10_000);
    expect(bridgeMock.calls.length).toBe(total);
    expect(vi.getTimerCount()).toBe(0);
  });

  test("nothing polls when everything is granted from the start", async () => {
    await renderMainWindow();
    const total = bridgeMock.calls.length;
    await advance(10_000);
    expect(bridgeMock.calls.length).toBe(total);
  });
});

describe("coming back to the history", () => {
  const drawnMark = () => document.documentElement.dataset;

  test.each(["settings", "about"])("from %s shows the same cards again, without building them anew", async (other) => {
    await renderMainWindow({ history: [entry(2), entry(1)] });
    const before = screen.getAllByTestId("history-entry");
    await emit("tray-menu", other);
    expect(screen.queryByTestId("history-view")).toBeNull();
    for (const card of before) expect(card).not.toBeVisible();
    await emit("tray-menu", "history");
    const after = screen.getAllByTestId("history-entry");
    expect(after).toHaveLength(2);
    after.forEach((card, i) => {
      expect(card).toBe(before[i]);
      expect(card).toBeVisible();
    });
  });

  test("marks the list drawn again when it is shown, not while it is hidden", async () => {
    await renderMainWindow({ history: [entry(1)] });
    await emit("tray-menu", "settings");
    delete drawnMark().historyDrawn;
    delete drawnMark().historyDrawnAt;
    bridgeMock.answer("get_history", [entry(3), entry(2), entry(1)]);
    await emit("history-updated", null);
    expect(drawnMark().historyDrawnAt).toBeUndefined();
    fireEvent.click(screen.getByTestId("settings-done"));
    await flush();
    expect(screen.getByTestId("history-view")).toBeVisible();
    expect(screen.getAllByTestId("history-entry").map((c) => c.dataset.entryId)).toEqual(["3", "2", "1"]);
    expect(drawnMark().historyDrawn).toBe("3");
    expect(drawnMark().historyDrawnAt).toBeDefined();
  });

  test("keeps the opened entry and the copy mark across the switch", async () => {
    const long = "x".repeat(150);
    await renderMainWindow({ history: [entry(1, { text: long })] });
    fireEvent.click(screen.getByTestId("history-text"));
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    await flush();
    await emit("tray-menu", "about");
    await emit("tray-menu", "history");
    expect(screen.getByTestId("history-text")).toHaveTextContent(long);
    expect(screen.getByRole("button", { name: "Copy" })).toHaveAttribute("aria-pressed", "true");
  });
});

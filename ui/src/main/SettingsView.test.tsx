import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
vi.mock("../bridge", () => import("../test/bridgeMock"));
import { bridgeMock } from "../test/bridgeMock";
import { i18n } from "../i18n";
import { advance, emit, entry, flush, renderMainWindow, savedSettings, SETTINGS, type StartAnswers } from "./testing";
import type { AppSettings } from "./types";

beforeEach(async () => {
  vi.useFakeTimers();
  await i18n.changeLanguage("en");
});
afterEach(() => {
  vi.useRealTimers();
});

const count = (cmd: string) => bridgeMock.callsOf(cmd).length;

async function openSettings(answers: StartAnswers = {}) {
  await renderMainWindow(answers);
  await emit("tray-menu", "settings");
}

describe("layout", () => {
  test("rows come in their order", async () => {
    await openSettings();
    const rows = Array.from(document.querySelectorAll(".settings-section")).map((s) => s.getAttribute("data-testid"));
    expect(rows).toEqual([
      "row-asr-language",
      "row-ui-language",
      "row-sound",
      "row-direct-typing",
      "row-shortcut",
      "row-web-url",
      "row-web-shortcut",
      "row-launch-at-login",
      "row-microphone",
      "row-accessibility",
    ]);
  });

  test("the header: the title, then Clear Cache, Cancel only while armed, and Done, in that order", async () => {
    await openSettings();
    const header = screen.getByTestId("settings-view").querySelector("header")!;
    const buttons = () => within(header).getAllByRole("button").map((b) => [b.getAttribute("data-testid"), b.textContent]);
    expect(within(header).getByRole("heading")).toHaveTextContent("Settings");
    expect(buttons()).toEqual([
      ["clear-cache", "Clear Cache"],
      ["settings-done", "Done"],
    ]);
    fireEvent.click(screen.getByTestId("clear-cache"));
    expect(buttons()).toEqual([
      ["clear-cache-confirm", "Confirm Clear"],
      ["clear-cache-cancel", "Cancel"],
      ["settings-done", "Done"],
    ]);
  });

  test.each([
    ["a recording shortcut set", "Ctrl+Shift+K", ["Reset to Default", "Right Alt", "Right Ctrl", "Custom Shortcut"]],
    ["the push-to-talk key in use", "", ["Right Alt", "Right Ctrl", "Custom Shortcut"]],
  ])("the shortcut buttons with %s, in their order", async (_name, shortcut, labels) => {
    await openSettings({ settings: { ...SETTINGS, shortcut } });
    const row = screen.getByTestId("row-shortcut");
    // The capture box is a button too; the text buttons follow it.
    const texts = within(row)
      .getAllByRole("button")
      .filter((b) => b.tagName === "BUTTON")
      .map((b) => b.textContent);
    expect(texts).toEqual(labels);
  });

  test.each([
    ["en", "ui-language", [["zh-CN", "简体中文"], ["zh-TW", "繁体中文"], ["en", "English"]]],
    ["zh-TW", "ui-language", [["zh-CN", "簡體中文"], ["zh-TW", "繁體中文"], ["en", "English"]]],
    [
      "en",
      "asr-language",
      [
        ["auto", "Auto (Chinese & English mixed)"],
        ["zh-cn", "Chinese (Mandarin)"],
        ["en-us", "English"],
        ["zh-hk", "Cantonese (Simplified)"],
        ["zh-cn-yue", "Cantonese (Traditional)"],
      ],
    ],
  ])("in %s the %s selector offers its languages in order, each under its label", async (language, testId, options) => {
    await openSettings({ settings: { ...SETTINGS, ui_language: language } });
    await act(async () => {
      await i18n.changeLanguage(language);
    });
    const select = screen.getByTestId(testId) as HTMLSelectElement;
    expect(Array.from(select.options).map((o) => [o.value, o.textContent])).toEqual(options);
  });

  test("switches carry their role, checked state and the row's label", async () => {
    await openSettings();
    expect(screen.getByRole("switch", { name: "Sound Effects" })).toHaveAttribute("aria-checked", "false");
    expect(screen.getByRole("switch", { name: "Direct Typing" })).toHaveAttribute("aria-checked", "true");
  });

  test("the shortcut hint names the push-to-talk key, off macOS in words", async () => {
    await openSettings({ settings: { ...SETTINGS, ptt_key: "RightAlt" } });
    const row = screen.getByTestId("row-shortcut");
    expect(row).toHaveTextContent("Hold Right Alt to start recording, release to stop");
    expect(screen.getByTestId("shortcut-capture")).toHaveTextContent("Right Alt");
    expect(screen.getByTestId("web-shortcut-capture")).toHaveTextContent("Ctrl Shift B");
  });

  test("an empty web-window shortcut shows the default push-to-talk key and no reset", async () => {
    await openSettings({ settings: { ...SETTINGS, web_shortcut: "", ptt_key: "RightAlt" } });
    expect(screen.getByTestId("web-shortcut-capture")).toHaveTextContent("Right Ctrl");
    expect(screen.queryByTestId("web-shortcut-reset")).toBeNull();
  });

  test("an empty interface language shows en in the selector", async () => {
    await openSettings({ settings: { ...SETTINGS, ui_language: "" } });
    expect(screen.getByTestId("ui-language")).toHaveValue("en");
  });
});

describe("edits", () => {
  test.each([
    ["recognition language", () => fireEvent.change(screen.getByTestId("asr-language"), { target: { value: "en-us" } }), { language: "en-us" }],
    ["sound switch", () => fireEvent.click(screen.getByRole("switch", { name: "Sound Effects" })), { sound_enabled: true }],
    ["direct typing switch", () => fireEvent.click(screen.getByRole("switch", { name: "Direct Typing" })), { direct_typing: false }],
    ["Right Alt", () => fireEvent.click(screen.getByTestId("ptt-right-alt")), { shortcut: "", ptt_key: "RightAlt" }],
    ["web shortcut reset", () => fireEvent.click(screen.getByTestId("web-shortcut-reset")), { web_shortcut: "CmdOrCtrl+Shift+B" }],
  ])("the %s saves the whole copy with its key changed", async (_name, act, patch) => {
    await openSettings({ settings: { ...SETTINGS, web_shortcut: "Ctrl+K" } });
    act();
    await flush();
    expect(savedSettings()).toEqual([{ ...SETTINGS, web_shortcut: "Ctrl+K", ...patch }]);
  });

  test("the shortcut buttons: reset while a shortcut is set, Right Ctrl back to the native key", async () => {
    await openSettings({ settings: { ...SETTINGS, shortcut: "Ctrl+Shift+K", ptt_key: "RightAlt" } });
    expect(screen.getByTestId("shortcut-capture")).toHaveTextContent("Ctrl Shift K");
    expect(screen.getByTestId("ptt-right-alt").className).toContain("text-secondary");
    fireEvent.click(screen.getByTestId("shortcut-reset"));
    await flush();
    expect(savedSettings()[0]).toMatchObject({ shortcut: "", ptt_key: "RightAlt" });
    expect(screen.queryByTestId("shortcut-reset")).toBeNull();
    expect(screen.getByTestId("ptt-right-alt").className).toContain("accent");
    fireEvent.click(screen.getByTestId("ptt-right-ctrl"));
    await flush();
    expect(savedSettings()[1]).toMatchObject({ shortcut: "", ptt_key: "RightCtrl" });
  });

  test("a stored Fn key is kept: no button selects it and none is marked", async () => {
    await openSettings({ settings: { ...SETTINGS, ptt_key: "Fn" } });
    expect(screen.getByTestId("shortcut-capture")).toHaveTextContent("Fn");
    expect(screen.getByTestId("ptt-right-alt").className).toContain("text-secondary");
    expect(screen.getByTestId("ptt-right-ctrl").className).toContain("text-secondary");
  });

  test("three typed characters give three saves, in order", async () => {
    await openSettings({ settings: { ...SETTINGS, web_url: "" } });
    const input = screen.getByTestId("web-url");
    expect(input).toHaveAttribute("placeholder", "https://www.doubao.com/");
    for (const text of ["a", "ab", "abc"]) fireEvent.change(input, { target: { value: text } });
    await flush();
    expect(savedSettings().map((s) => s.web_url)).toEqual(["a", "ab", "abc"]);
    expect(input).toHaveValue("abc");
  });

  test("a save takes the keys only the core writes from a fresh read, so it keeps an overlay drag", async () => {
    await openSettings();
    // Meanwhile the core moved the overlay, enabled launch at login and stored a web address; the
    // tray also changed the recognition language, which the page copy already follows.
    bridgeMock.answer("get_settings", {
      ...SETTINGS,
      language: "zh-cn",
      overlay_rx: 0.1,
      overlay_ry: 0.9,
      launch_at_login: true,
      web_window_url: "https://chat.example/c/1",
      polish_mode: false,
    });
    fireEvent.click(screen.getByRole("switch", { name: "Sound Effects" }));
    await flush();
    expect(savedSettings()).toEqual([
      {
        ...SETTINGS,
        sound_enabled: true,
        overlay_rx: 0.1,
        overlay_ry: 0.9,
        launch_at_login: true,
        web_window_url: "https://chat.example/c/1",
      },
    ]);
  });

  test("choosing an interface language sends set_ui_language and no save", async () => {
    await openSettings();
    fireEvent.change(screen.getByTestId("ui-language"), { target: { value: "zh-TW" } });
    await flush();
    expect(bridgeMock.callsOf("set_ui_language")).toEqual([{ language: "zh-TW" }]);
    expect(count("save_settings")).toBe(0);
    expect(i18n.language).toBe("zh-TW");
    expect(screen.getByTestId("ui-language")).toHaveValue("zh-TW");
    // The next save carries it.
    fireEvent.click(screen.getByRole("switch", { name: /./, checked: false }));
    await flush();
    expect(savedSettings()[0]).toMatchObject({ ui_language: "zh-TW" });
  });

  describe("a stored language that the selector does not offer", () => {
    /** Picks an option as a browser does: picking the option already shown as chosen fires no change. */
    const pick = (select: HTMLSelectElement, value: string) => {
      const option = Array.from(select.options).find((o) => o.value === value)!;
      if (!option.selected) fireEvent.change(select, { target: { value } });
    };

    test.each([
      ["interface", { ui_language: "fr" }, "ui-language", "zh-CN", () => bridgeMock.callsOf("set_ui_language"), [{ language: "zh-CN" }]],
      ["recognition", { language: "ja-jp" }, "asr-language", "auto", () => savedSettings().map((s) => s.language), ["auto"]],
    ])("the %s selector shows no option as chosen, so even its first one is sent", async (_name, stored, testId, first, sent, expected) => {
      await openSettings({ settings: { ...SETTINGS, ...stored } });
      const select = screen.getByTestId(testId) as HTMLSelectElement;
      const offered = within(select).getAllByRole("option");
      expect(offered[0]).toHaveValue(first);
      expect(offered.filter((o) => (o as HTMLOptionElement).selected)).toEqual([]);
      pick(select, first);
      await flush();
      expect(sent()).toEqual(expected);
      expect(select).toHaveValue(first);
    });
  });

  test.each([
    ["interface", { ui_language: "fr" }, "ui-language", "Français"],
    ["interface", { ui_language: "pt-BR" }, "ui-language", "pt-BR"],
    ["recognition", { language: "ja-jp" }, "asr-language", "Japanese"],
    ["recognition", { language: "xx-yy" }, "asr-language", "xx-yy"],
  ])("the %s selector shows a stored value it does not list by its name, or as it is without one: %o", async (_name, stored, testId, shown) => {
    await openSettings({ settings: { ...SETTINGS, ...stored } });
    const select = screen.getByTestId(testId) as HTMLSelectElement;
    expect(select.selectedOptions).toHaveLength(1);
    expect(select.selectedOptions[0].textContent).toBe(shown);
    expect(select).toHaveValue(Object.values(stored)[0]);
  });

  describe("a language chosen while a save is in flight", () => {
    /**
     * The settings file as the core keeps it: a read answers what the file held when it arrived,
     * save_settings and set_ui_language write it, and so does the tray before it announces its change.
     * Holding a read keeps the save that made it in flight.
     */
    function settingsFile(initial: AppSettings) {
      let file = { ...initial };
      let held: (() => void) | null = null;
      let holdNext = false;
      bridgeMock.answer("get_settings", () => {
        const read = { ...file };
        if (!holdNext) return read;
        holdNext = false;
        return new Promise((resolve) => (held = () => resolve(read)));
      });
      bridgeMock.answer("save_settings", (args: { settings: AppSettings }) => {
        file = { ...args.settings };
        return null;
      });
      bridgeMock.answer("set_ui_language", (args: { language: string }) => {
        file = { ...file, ui_language: args.language };
        return null;
      });
      return {
        get file() {
          return file;
        },
        holdNextRead: () => (holdNext = true),
        release: () => held?.(),
        tray: async (key: "language" | "ui_language", code: string) => {
          file = { ...file, [key]: code };
          await emit(key === "language" ? "language-changed" : "ui-language-changed", code);
        },
      };
    }

    type SettingsFile = ReturnType<typeof settingsFile>;
    const choices: Array<[string, "language" | "ui_language", string, string, (file: SettingsFile) => Promise<void>]> = [
      ["the interface selector", "ui_language", "zh-TW", "ui-language", () => {
        fireEvent.change(screen.getByTestId("ui-language"), { target: { value: "zh-TW" } });
        return flush();
      }],
      ["the tray's interface languages", "ui_language", "ja", "ui-language", (file) => file.tray("ui_language", "ja")],
      ["the tray's recognition languages", "language", "zh-cn", "asr-language", (file) => file.tray("language", "zh-cn")],
    ];
    test.each(choices    )("from %s is not written back by the older save", async (_name, key, code, selector, choose) => {
      await openSettings();
      const file = settingsFile(SETTINGS);
      file.holdNextRead();
      fireEvent.click(screen.getByRole("switch", { name: "Sound Effects" }));
      await flush();
      await choose(file);
      expect(file.file[key]).toBe(code);
      file.release();
      await flush();
      expect(count("save_settings")).toBe(1);
      expect(file.file).toMatchObject({ [key]: code, sound_enabled: true });
      expect(screen.getByTestId(selector)).toHaveValue(code);
    });
  });

  test("Done saves the copy and goes back to the history", async () => {
    await openSettings();
    fireEvent.click(screen.getByTestId("settings-done"));
    await flush();
    expect(savedSettings()).toEqual([SETTINGS]);
    expect(screen.getByTestId("history-view")).toBeInTheDocument();
  });

  test("the about link opens the about view without saving", async () => {
    await openSettings();
    fireEvent.click(screen.getByTestId("open-about"));
    await flush();
    expect(screen.getByTestId("about-view")).toBeInTheDocument();
    expect(count("save_settings")).toBe(0);
  });
});

describe("Clear Cache", () => {
  test("takes two steps, and the arming is shared with the history's Clear", async () => {
    await openSettings({ history: [entry(1)] });
    fireEvent.click(screen.getByTestId("clear-cache"));
    expect(screen.getByTestId("clear-cache-confirm")).toHaveTextContent("Confirm Clear");
    fireEvent.click(screen.getByTestId("clear-cache-cancel"));
    expect(screen.getByTestId("clear-cache")).toBeInTheDocument();
    // Armed in the history view, armed here too.
    await emit("tray-menu", "history");
    fireEvent.click(screen.getByTestId("history-clear"));
    await emit("tray-menu", "settings");
    expect(screen.getByTestId("clear-cache-confirm")).toBeInTheDocument();
    fireEvent.click(screen.getByTestId("clear-cache-confirm"));
    await flush();
    expect(count("clear_all_data")).toBe(1);
    expect(screen.getByTestId("clear-cache")).toBeInTheDocument();
    await emit("tray-menu", "history");
    expect(screen.getByTestId("history-empty")).toBeInTheDocument();
  });

  test("Done disarms it", async () => {
    await openSettings();
    fireEvent.click(screen.getByTestId("clear-cache"));
    fireEvent.click(screen.getByTestId("settings-done"));
    await emit("tray-menu", "settings");
    expect(screen.getByTestId("clear-cache")).toBeInTheDocument();
  });

  test("a failure shows in the history's error banner, with no timer", async () => {
    await openSettings({ history: [entry(1)] });
    bridgeMock.fail("clear_all_data", "database is locked");
    fireEvent.click(screen.getByTestId("clear-cache"));
    fireEvent.click(screen.getByTestId("clear-cache-confirm"));
    await flush();
    await emit("tray-menu", "history");
    await advance(60_000);
    expect(screen.getByTestId("error-banner")).toHaveTextContent("database is locked");
    expect(screen.getAllByTestId("history-entry")).toHaveLength(1);
  });
});

describe("launch at login", () => {
  test("Disable turns it off; a failure only goes to the console", async () => {
    await openSettings();
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    bridgeMock.fail("set_launch_at_login", "no autostart folder");
    fireEvent.click(screen.getByTestId("launch-at-login-disable"));
    await flush();
    expect(log).toHaveBeenCalledWith("Failed to set launch at login:", "no autostart folder");
    expect(screen.getByTestId("launch-at-login-disable")).toBeInTheDocument();
    bridgeMock.answer("set_launch_at_login", null);
    fireEvent.click(screen.getByTestId("launch-at-login-disable"));
    await flush();
    expect(bridgeMock.callsOf("set_launch_at_login")).toEqual([{ enabled: false }, { enabled: false }]);
    expect(screen.getByTestId("launch-at-login-enable")).toBeInTheDocument();
  });

  test("Enable polls every 500 ms and stops at a true answer", async () => {
    await openSettings({ launchAtLogin: false });
    let reads = 0;
    bridgeMock.answer("get_launch_at_login", () => ++reads >= 3);
    bridgeMock.answer("request_autostart", true);
    fireEvent.click(screen.getByTestId("launch-at-login-enable"));
    await advance(1499);
    expect(screen.getByTestId("launch-at-login-enable")).toBeInTheDocument();
    await advance(1);
    expect(reads).toBe(3);
    expect(screen.getByTestId("row-launch-at-login")).toHaveTextContent("Enabled");
    await advance(10_000);
    expect(reads).toBe(3);
  });

  test("Enable shows it on after the 15th poll without a true answer, failed polls skipped", async () => {
    await openSettings({ launchAtLogin: false });
    let reads = 0;
    bridgeMock.answer("get_launch_at_login", () => (++reads % 2 ? Promise.reject("busy") : false));
    fireEvent.click(screen.getByTestId("launch-at-login-enable"));
    await advance(7499);
    expect(screen.getByTestId("launch-at-login-enable")).toBeInTheDocument();
    await advance(1);
    expect(screen.getByTestId("row-launch-at-login")).toHaveTextContent("Enabled");
  });

  test("a failed request sends no polls", async () => {
    await openSettings({ launchAtLogin: false });
    bridgeMock.fail("request_autostart");
    fireEvent.click(screen.getByTestId("launch-at-login-enable"));
    // Short of the permission timer's first tick, only the button could read it.
    await advance(1999);
    expect(count("request_autostart")).toBe(1);
    expect(count("get_launch_at_login")).toBe(1);
    expect(screen.getByTestId("launch-at-login-enable")).toBeInTheDocument();
  });
});

describe("permissions", () => {
  test.each([
    ["microphone", "enable-microphone", "request_microphone", "check_microphone", "row-microphone"],
    ["accessibility", "enable-accessibility", "request_accessibility", "check_accessibility", "row-accessibility"],
  ])("the %s button requests, then checks every second until granted", async (_name, button, request, check, row) => {
    await openSettings({ mic: false, accessibility: false });
    let checks = 0;
    bridgeMock.answer(check, () => ++checks >= 2);
    fireEvent.click(screen.getByTestId(button));
    await flush();
    expect(count(request)).toBe(1);
    expect(checks).toBe(1);
    // Short of the permission timer's 2 s tick: the second check is the button's own.
    await advance(999);
    expect(screen.getByTestId(button)).toBeInTheDocument();
    await advance(1);
    expect(within(screen.getByTestId(row)).getByText("Enabled")).toBeInTheDocument();
  });

  test("a failed request does not poll", async () => {
    await openSettings({ mic: false, accessibility: true });
    bridgeMock.fail("request_microphone");
    const before = count("check_microphone");
    fireEvent.click(screen.getByTestId("enable-microphone"));
    await advance(1500);
    expect(count("check_microphone")).toBe(before);
  });
});

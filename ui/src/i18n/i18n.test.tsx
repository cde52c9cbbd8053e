import { act, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, test, vi } from "vitest";

vi.mock("../bridge", () => import("../test/bridgeMock"));

import { bridgeMock } from "../test/bridgeMock";
import { DEFAULT_LANGUAGE, LanguageProvider, UI_LANGUAGES, currentLanguage, i18n, translate, useT } from ".";

function Probe() {
  const { t } = useT();
  return (
    <>
      <p data-testid="listening">{t("overlay.listening")}</p>
      <p data-testid="hint">{t("history.empty_hint", { shortcut: "Ctrl+<&>" })}</p>
    </>
  );
}

const flush = () => act(() => Promise.resolve());

afterEach(async () => {
  await i18n.changeLanguage(DEFAULT_LANGUAGE);
});

describe("lookup", () => {
  afterEach(() => {
    i18n.removeResourceBundle("xx", "translation");
  });

  test("a page starts in Simplified Chinese", () => {
    expect(currentLanguage()).toBe("zh-CN");
    expect(translate("overlay.listening")).toBe("正在聆听...");
  });

  test("a key missing from the current table is taken from English", async () => {
    i18n.addResourceBundle("xx", "translation", { "overlay.listening": "xx listening" });
    await i18n.changeLanguage("xx");
    expect(translate("overlay.listening")).toBe("xx listening");
    expect(translate("overlay.too_short")).toBe("Too short");
  });

  test("a language without a table shows English", async () => {
    await i18n.changeLanguage("es");
    expect(translate("settings.title")).toBe("Settings");
  });

  test("dots do not nest: a key is looked up whole", () => {
    expect(translate("tray.menu.quit")).toBe("退出");
  });

  test.each([
    ["en", "Hold Ctrl+<&> to start recording, release to stop"],
    ["zh-CN", "长按 Ctrl+<&> 开始录音，释放后停止"],
  ])("placeholder values are inserted as they are (%s)", async (code, text) => {
    await i18n.changeLanguage(code);
    expect(translate("history.empty_hint", { shortcut: "Ctrl+<&>" })).toBe(text);
    render(<Probe />);
    expect(screen.getByTestId("hint").textContent).toBe(text);
  });

  test("the selector offers Simplified Chinese, Traditional Chinese and English, in that order", () => {
    expect(UI_LANGUAGES).toEqual([
      { code: "zh-CN", labelKey: "ui_lang.zh-CN" },
      { code: "zh-TW", labelKey: "ui_lang.zh-TW" },
      { code: "en", labelKey: "ui_lang.en" },
    ]);
  });
});

describe("LanguageProvider", () => {
  const mount = () =>
    render(
      <LanguageProvider>
        <Probe />
      </LanguageProvider>,
    );

  test.each([
    ["fr", "À l'écoute..."],
    ["ja", "聞き取り中..."],
    ["zh-TW", "正在聆聽..."],
    ["es", "Listening..."],
    ["", "正在聆听..."],
  ])("a stored language %j shows %j", async (stored, text) => {
    bridgeMock.answer("get_ui_language", stored);
    mount();
    await waitFor(() => expect(screen.getByTestId("listening").textContent).toBe(text));
    expect(bridgeMock.callsOf("get_ui_language")).toHaveLength(1);
  });

  test("a failed question leaves the page in Simplified Chinese", async () => {
    bridgeMock.fail("get_ui_language", "boom");
    mount();
    await flush();
    expect(screen.getByTestId("listening").textContent).toBe("正在聆听...");
  });

  test("asks once and then follows \"ui-language-changed\"", async () => {
    bridgeMock.answer("get_ui_language", "en");
    const view = mount();
    await waitFor(() => expect(screen.getByTestId("listening").textContent).toBe("Listening..."));
    view.rerender(
      <LanguageProvider>
        <Probe />
      </LanguageProvider>,
    );
    act(() => bridgeMock.emit("ui-language-changed", "de"));
    await waitFor(() => expect(screen.getByTestId("listening").textContent).toBe("Hört zu..."));
    act(() => bridgeMock.emit("ui-language-changed", ""));
    expect(currentLanguage()).toBe("de");
    expect(bridgeMock.callsOf("get_ui_language")).toHaveLength(1);
  });

  test("a change announced before the stored language arrives wins", async () => {
    let answer!: (code: string) => void;
    bridgeMock.answer("get_ui_language", () => new Promise<string>((resolve) => (answer = resolve)));
    mount();
    await flush();
    act(() => bridgeMock.emit("ui-language-changed", "ko"));
    await act(async () => answer("fr"));
    expect(currentLanguage()).toBe("ko");
  });

  test("stops listening when unmounted", async () => {
    const view = mount();
    await flush();
    expect(bridgeMock.listenerCount("ui-language-changed")).toBe(1);
    view.unmount();
    expect(bridgeMock.listenerCount("ui-language-changed")).toBe(0);
  });
});

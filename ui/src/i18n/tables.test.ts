import { describe, expect, test } from "vitest";
import { TABLES } from "./tables";
import { en } from "./tables/en";
import { zhCN } from "./tables/zh-CN";

const LANGUAGE_NAMES = {
  "ui_lang.zh-CN": "简体中文",
  "ui_lang.zh-TW": "繁体中文",
  "ui_lang.en": "English",
  "ui_lang.ja": "日本語",
  "ui_lang.ko": "한국어",
  "ui_lang.fr": "Français",
  "ui_lang.de": "Deutsch",
  "ui_lang.ru": "Русский",
};

const placeholders = (text: string) => (text.match(/\{\{\s*\w+\s*\}\}/g) ?? []).sort();

describe("string tables", () => {
  test("there are eight tables and English holds 100 keys", () => {
    expect(Object.keys(TABLES).sort()).toEqual(["de", "en", "fr", "ja", "ko", "ru", "zh-CN", "zh-TW"]);
    expect(Object.keys(en)).toHaveLength(100);
  });

  describe.each(Object.keys(TABLES))("%s", (code) => {
    const table = TABLES[code];

    test("holds exactly the English keys, none empty", () => {
      expect(Object.keys(table).sort()).toEqual(Object.keys(en).sort());
      for (const value of Object.values(table)) expect(value.trim()).not.toBe("");
    });

    test("keeps the placeholders of every English text", () => {
      for (const [key, text] of Object.entries(en)) {
        expect([key, placeholders(table[key as keyof typeof en])]).toEqual([key, placeholders(text)]);
      }
    });

    test("names the languages in their own words", () => {
      const expected =
        code === "zh-TW"
          ? { ...LANGUAGE_NAMES, "ui_lang.zh-CN": "簡體中文", "ui_lang.zh-TW": "繁體中文" }
          : LANGUAGE_NAMES;
      for (const [key, name] of Object.entries(expected)) expect(table[key as keyof typeof en]).toBe(name);
    });
  });

  test.each([
    ["onboarding.hint.shortcut", "Hold {{hotkey}} to start recording, release to stop", "长按 {{hotkey}} 开始录音，释放后停止"],
    ["history.empty_hint", "Hold {{shortcut}} to start recording, release to stop", "长按 {{shortcut}} 开始录音，释放后停止"],
    ["settings.asr_option.auto", "Auto (Chinese & English mixed)", "大模型（中英文混合）"],
    [
      "settings.accessibility_warning",
      'Accessibility permission not granted. Auto-paste will not work. Click "Enable Accessibility" below and check Velloquent in System Settings.',
      "应用未获得辅助功能权限，自动粘贴功能不可用。请在下方点击“启用辅助功能”，然后在系统设置中勾选 Velloquent。",
    ],
    ["overlay.too_short", "Too short", "说话太短"],
    ["history.action.clear_confirm", "Confirm Clear", "确认清空"],
  ] as const)("%s reads as written in English and Simplified Chinese", (key, english, chinese) => {
    expect(en[key]).toBe(english);
    expect(zhCN[key]).toBe(chinese);
  });
});

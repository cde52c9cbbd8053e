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

/** Every text a view shows, as it reads in English and in Simplified Chinese. */
const SHOWN_TEXTS = [
  ["app.loading", "Loading...", "加载中..."],
  ["onboarding.status.enabled", "Enabled", "已启用"],
  ["onboarding.title.shortcut", "Typing Shortcut", "打字快捷键"],
  ["onboarding.hint.shortcut", "Hold {{hotkey}} to start recording, release to stop", "长按 {{hotkey}} 开始录音，释放后停止"],
  ["onboarding.title.autostart", "Launch at Login", "开机启动"],
  ["onboarding.action.enable_autostart", "Enable Launch at Login", "启用开机启动"],
  ["settings.title", "Settings", "设置"],
  ["settings.done", "Done", "完成"],
  ["settings.action.reset", "Reset to Default", "恢复默认"],
  ["settings.custom_shortcut", "Custom Shortcut", "自定义快捷键"],
  ["settings.action.disable", "Disable", "关闭"],
  ["settings.action.enable_mic", "Enable Microphone", "启用麦克风"],
  ["settings.action.enable_accessibility", "Enable Accessibility", "启用辅助功能"],
  ["settings.asr_language", "Input Language", "输入语言"],
  ["settings.asr_option.auto", "Auto (Chinese & English mixed)", "大模型（中英文混合）"],
  ["settings.asr_option.zh-cn", "Chinese (Mandarin)", "中文普通话"],
  ["settings.asr_option.en-us", "English", "英语"],
  ["settings.asr_option.zh-hk", "Cantonese (Simplified)", "粤语简体"],
  ["settings.asr_option.zh-cn-yue", "Cantonese (Traditional)", "粤语繁体"],
  ["settings.sound_effects", "Sound Effects", "提示音"],
  ["settings.direct_typing", "Direct Typing", "直输模式"],
  ["settings.direct_typing_hint", "Type text directly instead of clipboard paste", "绕过剪贴板，直接输入文字"],
  ["settings.web_window", "Web Window", "网络窗口"],
  ["settings.web_window_shortcut", "Web Window Shortcut", "网络窗口快捷键"],
  ["settings.ui_language", "UI Language", "界面语言"],
  ["settings.ui_language_hint", "Change application interface language", "切换应用界面显示语言"],
  [
    "settings.accessibility_warning",
    'Accessibility permission not granted. Auto-paste will not work. Click "Enable Accessibility" below and check Velloquent in System Settings.',
    "应用未获得辅助功能权限，自动粘贴功能不可用。请在下方点击“启用辅助功能”，然后在系统设置中勾选 Velloquent。",
  ],
  ["settings.clear_cache", "Clear Cache", "清理缓存"],
  ["settings.clear_cache_confirm", "Confirm Clear", "确认清除"],
  ["settings.section.microphone", "Microphone", "麦克风"],
  ["settings.section.accessibility", "Accessibility", "辅助功能"],
  ["about.title", "About", "关于"],
  ["about.version", "Version", "版本"],
  ["about.based_on", "Based on", "基于"],
  ["about.last_modified", "Last modified", "最后修改"],
  ["about.changelog", "What's New", "更新日志"],
  ["about.recording_short", "Recording...", "录音中..."],
  ["updater.restart", "Restart to update", "重启更新"],
  ["history.empty", "No transcription history", "暂无转写记录"],
  ["history.empty_hint", "Hold {{shortcut}} to start recording, release to stop", "长按 {{shortcut}} 开始录音，释放后停止"],
  ["history.action.clear", "Clear", "清空"],
  ["shortcut.recording_hint", "Press shortcut keys...", "正在录制快捷键..."],
  ["shortcut.error_no_modifier", "Shortcut must include a modifier key (Cmd/Ctrl/Alt)", "快捷键必须包含修饰键（Cmd/Ctrl/Alt）"],
  ["overlay.listening", "Listening...", "正在聆听..."],
  ["ui_lang.zh-CN", "简体中文", "简体中文"],
  ["ui_lang.zh-TW", "繁体中文", "繁体中文"],
  ["ui_lang.en", "English", "English"],
  ["overlay.too_short", "Too short", "说话太短"],
  ["history.action.clear_confirm", "Confirm Clear", "确认清空"],
  ["common.cancel", "Cancel", "取消"],
] as const satisfies ReadonlyArray<readonly [keyof typeof en, string, string]>;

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

  test.each(SHOWN_TEXTS)("%s reads as written in English and Simplified Chinese", (key, english, chinese) => {
    expect([key, en[key], zhCN[key]]).toEqual([key, english, chinese]);
  });

  test("the texts the views show are fifty distinct keys", () => {
    expect(new Set(SHOWN_TEXTS.map(([key]) => key)).size).toBe(50);
  });
});

import type { TranslationKey } from "./tables";

export interface UiLanguage {
  code: string;
  labelKey: TranslationKey;
}

/** The languages the interface-language selector offers, in its order. */
export const UI_LANGUAGES: readonly UiLanguage[] = [
  { code: "zh-CN", labelKey: "ui_lang.zh-CN" },
  { code: "zh-TW", labelKey: "ui_lang.zh-TW" },
  { code: "en", labelKey: "ui_lang.en" },
];

// The translation instance shared by every view of a page: one namespace, flat dotted keys, values
// inserted into placeholders as they are. A page starts in zh-CN; a key missing from the current
// table, or a language without a table, shows the English text.
import i18next from "i18next";
import { initReactI18next } from "react-i18next";
import { TABLES } from "./tables";
import type { TranslationKey } from "./tables";

export const DEFAULT_LANGUAGE = "zh-CN";
export const FALLBACK_LANGUAGE = "en";
export const NAMESPACE = "translation";

export type TranslationValues = Record<string, string | number>;

export const i18n = i18next.createInstance();

void i18n.use(initReactI18next).init({
  resources: Object.fromEntries(Object.entries(TABLES).map(([code, table]) => [code, { [NAMESPACE]: table }])),
  lng: DEFAULT_LANGUAGE,
  fallbackLng: FALLBACK_LANGUAGE,
  ns: [NAMESPACE],
  defaultNS: NAMESPACE,
  keySeparator: false,
  nsSeparator: false,
  interpolation: { escapeValue: false },
  initAsync: false,
  react: { useSuspense: false },
});

/** The text of key in the current language (English when the current table lacks it). */
export function translate(key: TranslationKey, values?: TranslationValues): string {
  return i18n.t(key, values ?? {}) as string;
}

/** Whether the tables (the current language's, or English) hold a text for key. */
export function hasText(key: string): boolean {
  return i18n.exists(key);
}

/** Switches every view of the page to another language. */
export function changeLanguage(code: string): Promise<void> {
  return i18n.changeLanguage(code).then(() => undefined);
}

export function currentLanguage(): string {
  return i18n.language;
}

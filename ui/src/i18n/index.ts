// Interface texts for the pages: the tables, the lookup, language switching and the provider.
export { i18n, translate, hasText, changeLanguage, currentLanguage, DEFAULT_LANGUAGE, FALLBACK_LANGUAGE, NAMESPACE } from "./i18n";
export type { TranslationValues } from "./i18n";
export { LanguageProvider, UI_LANGUAGE_CHANGED } from "./LanguageProvider";
export { UI_LANGUAGES } from "./languages";
export type { UiLanguage } from "./languages";
export { useT } from "./useT";
export type { TFunction } from "./useT";
export { TABLES } from "./tables";
export type { Table, TranslationKey } from "./tables";

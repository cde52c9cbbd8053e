// The translation pieces the main window uses, in one place.
export { changeLanguage, hasText, UI_LANGUAGES, useT } from "../i18n";
export type { TFunction, TranslationKey } from "../i18n";

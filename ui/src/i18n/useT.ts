import { useCallback } from "react";
import { useTranslation } from "react-i18next";
import type { TranslationKey } from "./tables";
import type { TranslationValues } from "./i18n";

export type TFunction = (key: TranslationKey, values?: TranslationValues) => string;

/** The lookup for views: re-renders the view when the language changes. */
export function useT(): { t: TFunction; language: string } {
  const { t, i18n } = useTranslation();
  const lookup = useCallback<TFunction>((key, values) => t(key, values ?? {}) as string, [t]);
  return { t: lookup, language: i18n.language };
}

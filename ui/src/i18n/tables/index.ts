import { de } from "./de";
import { en } from "./en";
import type { Table } from "./en";
import { fr } from "./fr";
import { ja } from "./ja";
import { ko } from "./ko";
import { ru } from "./ru";
import { zhCN } from "./zh-CN";
import { zhTW } from "./zh-TW";

export type { Table, TranslationKey } from "./en";

/** Every table by its language code. */
export const TABLES: Readonly<Record<string, Table>> = {
  "zh-CN": zhCN,
  "zh-TW": zhTW,
  en,
  ja,
  ko,
  fr,
  de,
  ru,
};

import { en } from "./en";
import type { Table } from "./en";
import { zhCN } from "./zh-CN";

export type { Table, TranslationKey } from "./en";

/** Every table by its language code. */
export const TABLES: Readonly<Record<string, Table>> = {
  "zh-CN": zhCN,
  en,
};

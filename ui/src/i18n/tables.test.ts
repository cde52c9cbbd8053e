import { describe, expect, test } from "vitest";
import { TABLES } from "./tables";
import { en } from "./tables/en";

describe("string tables", () => {
  test("English holds 100 keys", () => {
    expect(Object.keys(en)).toHaveLength(100);
  });
  test.each(Object.keys(TABLES))("%s holds exactly the English keys, none empty", (code) => {
    const table = TABLES[code];
    expect(Object.keys(table).sort()).toEqual(Object.keys(en).sort());
    for (const value of Object.values(table)) expect(value.trim()).not.toBe("");
  });
});

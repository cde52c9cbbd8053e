import { describe, expect, test } from "vitest";
import { formatDuration, formatTimestamp } from "./format";

describe("formatDuration", () => {
  test.each([
    [400, "0s"],
    [500, "1s"],
    [42_000, "42s"],
    [59_499, "59s"],
    [59_500, "1m0s"],
    [65_000, "1m5s"],
    [600_000, "10m0s"],
    [3_725_000, "62m5s"],
  ])("%d ms shows %s", (ms, shown) => {
    expect(formatDuration(ms)).toBe(shown);
  });
});

describe("formatTimestamp", () => {
  const seconds = (d: Date) => d.getTime() / 1000;
  const now = new Date(2026, 11, 16, 15, 30);

  test.each([
    ["earlier today", new Date(2026, 11, 16, 9, 5), "09:05"],
    ["the first minute of today", new Date(2026, 11, 16, 0, 0), "00:00"],
    ["the last minute of yesterday", new Date(2026, 11, 15, 23, 59), "15 Dec 23:59"],
    ["the same day of another year", new Date(2025, 11, 16, 9, 5), "16 Dec 09:05"],
    ["another month", new Date(2026, 2, 3, 18, 40), "3 Mar 18:40"],
  ])("%s", (_name, when, shown) => {
    expect(formatTimestamp(seconds(when), now, "en-GB")).toBe(shown);
  });

  test("follows the locale's own forms", () => {
    expect(formatTimestamp(seconds(new Date(2026, 11, 16, 9, 5)), now, "en-US")).toBe("09:05 AM");
    expect(formatTimestamp(seconds(new Date(2026, 2, 3, 18, 40)), now, "en-US")).toBe("Mar 3 06:40 PM");
  });
});

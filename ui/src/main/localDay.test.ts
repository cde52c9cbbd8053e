import { afterEach, beforeEach, expect, test } from "vitest";
import { startOfLocalDay, untilNextLocalDay } from "./localDay";

// A zone with clock changes, so that a day of 23 or 25 hours shows; Node reads TZ afresh when it is set.
const zone = process.env.TZ;
beforeEach(() => {
  process.env.TZ = "Europe/Berlin";
});
afterEach(() => {
  if (zone === undefined) delete process.env.TZ;
  else process.env.TZ = zone;
});

const HOUR = 3_600_000;

// Local times as [month, day, hour, minute] of 2026, made inside each case, once the zone is set.
test.each<[string, [number, number, number, number], number]>([
  ["an ordinary day", [5, 10, 0, 0], 24 * HOUR],
  ["a minute before midnight", [5, 10, 23, 59], 60_000],
  ["the day the clocks go forward", [2, 29, 0, 0], 23 * HOUR],
  ["the day the clocks go back", [9, 25, 0, 0], 25 * HOUR],
  ["the last day of the year", [11, 31, 12, 0], 12 * HOUR],
])("from %s the next local day is where the calendar puts it", (_name, [month, day, hour, minute], until) => {
  const now = new Date(2026, month, day, hour, minute);
  expect(untilNextLocalDay(now)).toBe(until);
  const next = new Date(now.getTime() + until);
  expect([next.getHours(), next.getMinutes()]).toEqual([0, 0]);
  expect(startOfLocalDay(next)).toBe(next.getTime());
  expect(startOfLocalDay(new Date(next.getTime() - 1))).toBe(startOfLocalDay(now));
});

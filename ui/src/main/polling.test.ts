import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
vi.mock("../bridge", () => import("../test/bridgeMock"));
import { bridgeMock } from "../test/bridgeMock";
import { pollUntilTrue } from "./polling";

describe("pollUntilTrue", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test("stops at the first true answer", async () => {
    const answers = [false, false, true, false];
    bridgeMock.answer("check_microphone", () => answers.shift());
    const setter = vi.fn();
    const result = pollUntilTrue("check_microphone", setter);
    await vi.advanceTimersByTimeAsync(1999);
    expect(setter.mock.calls).toEqual([[false], [false]]);
    await vi.advanceTimersByTimeAsync(1);
    await expect(result).resolves.toBe(true);
    expect(setter.mock.calls).toEqual([[false], [false], [true]]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(bridgeMock.callsOf("check_microphone")).toHaveLength(3);
  });

  test("gives up after 15 attempts 1 s apart, with no wait after the last", async () => {
    bridgeMock.answer("check_accessibility", false);
    let settled = false;
    const result = pollUntilTrue("check_accessibility", () => {}).finally(() => (settled = true));
    await vi.advanceTimersByTimeAsync(13_999);
    expect(bridgeMock.callsOf("check_accessibility")).toHaveLength(14);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(bridgeMock.callsOf("check_accessibility")).toHaveLength(15);
    await expect(result).resolves.toBe(false);
  });

  test("takes another attempt count", async () => {
    bridgeMock.answer("check_accessibility", false);
    const result = pollUntilTrue("check_accessibility", () => {}, 3);
    await vi.advanceTimersByTimeAsync(5000);
    await expect(result).resolves.toBe(false);
    expect(bridgeMock.callsOf("check_accessibility")).toHaveLength(3);
  });
});

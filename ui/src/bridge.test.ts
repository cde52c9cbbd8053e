import { afterEach, describe, expect, test, vi } from "vitest";
import { BRIDGE_UNAVAILABLE, currentWindow, invoke, listen, writeText } from "./bridge";
import type { VelloquentBridge } from "./bridge";

function installBridge() {
  const fake = {
    invoke: vi.fn(async (cmd: string) => ({ cmd })),
    listen: vi.fn(async () => () => {}),
    window: {
      startDragging: vi.fn(async () => null),
      outerPosition: vi.fn(async () => ({ x: 10, y: 20 })),
      scaleFactor: vi.fn(async () => 1.5),
      onMoved: vi.fn(async () => () => {}),
    },
    clipboard: { writeText: vi.fn(async () => null) },
  };
  window.__VELLOQUENT__ = fake as unknown as VelloquentBridge;
  return fake;
}

afterEach(() => {
  delete window.__VELLOQUENT__;
});

describe("bridge", () => {
  test("passes calls, listeners and window operations to the injected bridge", async () => {
    const fake = installBridge();
    await expect(invoke("get_settings", { a: 1 })).resolves.toEqual({ cmd: "get_settings" });
    expect(fake.invoke).toHaveBeenCalledWith("get_settings", { a: 1 });
    const handler = () => {};
    await listen("history-updated", handler);
    expect(fake.listen).toHaveBeenCalledWith("history-updated", handler);
    await expect(currentWindow.outerPosition()).resolves.toEqual({ x: 10, y: 20 });
    await expect(currentWindow.scaleFactor()).resolves.toBe(1.5);
    await expect(currentWindow.startDragging()).resolves.toBeUndefined();
    await currentWindow.onMoved(handler);
    expect(fake.window.onMoved).toHaveBeenCalledWith(handler);
    await expect(writeText("a & b")).resolves.toBeUndefined();
    expect(fake.clipboard.writeText).toHaveBeenCalledWith("a & b");
  });

  test.each([
    ["invoke", () => invoke("get_settings")],
    ["listen", () => listen("x", () => {})],
    ["startDragging", () => currentWindow.startDragging()],
    ["outerPosition", () => currentWindow.outerPosition()],
    ["scaleFactor", () => currentWindow.scaleFactor()],
    ["onMoved", () => currentWindow.onMoved(() => {})],
    ["writeText", () => writeText("x")],
  ])("%s rejects when the page runs outside the application", async (_, call) => {
    await expect(call()).rejects.toBe(BRIDGE_UNAVAILABLE);
  });
});

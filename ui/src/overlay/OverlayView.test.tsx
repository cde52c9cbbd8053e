import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

vi.mock("../bridge", () => import("../test/bridgeMock"));

import { OP_OUTER_POSITION, OP_SCALE_FACTOR, OP_START_DRAGGING, bridgeMock } from "../test/bridgeMock";
import { installFrameQueue, recordingContext } from "../test/frames";
import { FIRST_FRAME_MARK } from "./firstFrame";
import { OverlayView } from "./OverlayView";

let frames: ReturnType<typeof installFrameQueue>;
let ctx: ReturnType<typeof recordingContext>;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  frames = installFrameQueue();
  ctx = recordingContext();
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(ctx as never);
  delete document.documentElement.dataset.firstFrame;
});

afterEach(() => {
  vi.useRealTimers();
});

/** Renders the overlay and lets its subscriptions settle. */
async function mount() {
  const view = render(<OverlayView />);
  await act(() => Promise.resolve());
  return view;
}

const emit = (event: string, payload: unknown = null) => act(() => bridgeMock.emit(event, payload));
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const interim = () => screen.queryByTestId("interim-text")?.textContent ?? null;

describe("modes", () => {
  test("opens recording: level bars and the listening placeholder", async () => {
    await mount();
    expect(screen.getByTestId("overlay")).toHaveAttribute("data-mode", "recording");
    expect(screen.getByTestId("level-bars")).toHaveClass("wave-canvas");
    expect(screen.getByTestId("overlay-placeholder")).toHaveTextContent("正在聆听...");
  });

  test("interim text is shown with a cursor and scrolled to the bottom", async () => {
    const scrolled: number[] = [];
    vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockReturnValue(120);
    vi.spyOn(HTMLElement.prototype, "scrollTop", "set").mockImplementation((v) => scrolled.push(v));
    await mount();
    emit("asr-interim", "hello <b>&</b>");
    expect(interim()).toBe("hello <b>&</b>");
    expect(screen.getByTestId("interim-text").querySelector(".interim-cursor")).not.toBeNull();
    expect(screen.queryByTestId("overlay-placeholder")).toBeNull();
    expect(scrolled.at(-1)).toBe(120);
    scrolled.length = 0;
    emit("asr-interim", "hello world");
    expect(scrolled).toEqual([120]);
  });

  test("\"transcribing\" stops the bars, shows five dots, and later interim text stays hidden", async () => {
    await mount();
    emit("asr-interim", "partial");
    emit("transcribing");
    expect(screen.getByTestId("overlay")).toHaveAttribute("data-mode", "transcribing");
    expect(screen.getByTestId("transcribing-dots").querySelectorAll(".dot")).toHaveLength(5);
    expect(screen.queryByTestId("level-bars")).toBeNull();
    frames.step(); // the first-frame report
    expect(frames.pending).toBe(0);
    emit("asr-interim", "late text");
    expect(screen.queryByText("late text")).toBeNull();
    expect(screen.queryByText("partial")).toBeNull();
  });

  test("\"recording-too-short\" shows the notice", async () => {
    await mount();
    emit("recording-too-short");
    expect(screen.getByTestId("overlay")).toHaveAttribute("data-mode", "too-short");
    expect(screen.getByTestId("overlay-notice")).toHaveTextContent("说话太短");
    expect(screen.queryByTestId("level-bars")).toBeNull();
  });
});

describe("\"asr-final\"", () => {
  test("clears the interim text 150 ms later, also one that arrived in between", async () => {
    await mount();
    emit("asr-interim", "first sentence");
    emit("asr-final", "first sentence");
    await advance(100);
    emit("asr-interim", "second");
    await advance(49);
    expect(interim()).toBe("second");
    await advance(1);
    expect(interim()).toBeNull();
    expect(screen.getByTestId("overlay-placeholder")).toBeInTheDocument();
  });

  test("each final sentence clears on its own schedule", async () => {
    await mount();
    emit("asr-final", "a");
    await advance(100);
    emit("asr-final", "b");
    emit("asr-interim", "c");
    await advance(50);
    expect(interim()).toBeNull();
    emit("asr-interim", "d");
    await advance(99);
    expect(interim()).toBe("d");
    await advance(1);
    expect(interim()).toBeNull();
  });
});

describe("level bars in the overlay", () => {
  test("follow \"audio-level\" without re-rendering and size the canvas by the pixel ratio", async () => {
    vi.stubGlobal("devicePixelRatio", 2);
    await mount();
    const canvas = screen.getByTestId("level-bars") as HTMLCanvasElement;
    expect([canvas.width, canvas.height]).toEqual([112, 64]);
    expect(ctx.calls).toContainEqual({ op: "setTransform", args: [2, 0, 0, 2, 0, 0] });
    emit("audio-level", 0.2);
    frames.step(54);
    expect(ctx.fills().slice(-18)).toEqual(new Array(18).fill(ctx.fills().at(-1)));
    expect(ctx.fills().at(-1)).toMatch(/^rgba\(0, 0, 0, 0\.80/);
  });

  test("draw white bars while the system prefers a dark scheme, checked every frame", async () => {
    const scheme = { matches: true };
    vi.stubGlobal("matchMedia", (q: string) => (q === "(prefers-color-scheme: dark)" ? scheme : { matches: false }));
    await mount();
    frames.step();
    expect(ctx.fills()).toEqual(new Array(18).fill("rgba(255, 255, 255, 0.35)"));
    scheme.matches = false;
    frames.step();
    expect(ctx.fills().slice(18).every((f) => f.startsWith("rgba(0, 0, 0, 0.297"))).toBe(true);
  });
});

describe("dragging and the resting place", () => {
  test.each([
    [0, 1],
    [2, 0],
  ])("pointer button %i starts %i window drags", async (button, drags) => {
    await mount();
    fireEvent.pointerDown(screen.getByTestId("overlay"), { button });
    expect(bridgeMock.callsOf(OP_START_DRAGGING)).toHaveLength(drags);
  });

  function placeWindow(x: number, y: number, scale = 2) {
    const place = { x, y };
    bridgeMock.answer(OP_OUTER_POSITION, () => ({ ...place }));
    bridgeMock.answer(OP_SCALE_FACTOR, scale);
    return {
      /** The window's move as the core reports it; pointerHeld as the core tells it (absent: unknown). */
      moveTo(nx: number, ny: number, pointerHeld?: boolean) {
        place.x = nx;
        place.y = ny;
        act(() => bridgeMock.moved(pointerHeld === undefined ? { x: nx, y: ny } : { x: nx, y: ny, pointerHeld }));
      },
    };
  }

  /** The user presses the primary button on the overlay, which starts a window drag. */
  const pressOnOverlay = () => fireEvent.pointerDown(screen.getByTestId("overlay"), { button: 0 });

  test("one save, in logical pixels, 300 ms after the last move", async () => {
    const win = placeWindow(200, 100);
    await mount();
    pressOnOverlay();
    win.moveTo(300, 150);
    await advance(200);
    win.moveTo(401, 203);
    await advance(299);
    expect(bridgeMock.callsOf("save_overlay_position")).toEqual([]);
    await advance(1);
    expect(bridgeMock.callsOf("save_overlay_position")).toEqual([{ x: 200.5, y: 101.5 }]);
    await advance(5000);
    expect(bridgeMock.callsOf("save_overlay_position")).toHaveLength(1);
  });

  test.each([
    ["before the page asked where it is", true],
    ["after the page asked where it is", false],
  ])("opening is not a move: the placement report %s saves nothing", async (_, early) => {
    const win = placeWindow(200, 100);
    if (early) {
      // The placement report arrives while the page's own question is still out.
      bridgeMock.answer(OP_OUTER_POSITION, () => new Promise(() => {}));
      render(<OverlayView />);
      win.moveTo(200, 100);
    } else {
      await mount();
      win.moveTo(200, 100);
    }
    await advance(1000);
    expect(bridgeMock.callsOf("save_overlay_position")).toEqual([]);
  });

  // Reports of moves the user did not make: the window manager places the window while the page
  // runs, maybe in steps, maybe only once the page has asked where it is; or the user pressed a
  // button that does not drag.
  test.each<{ name: string; steps: Array<[number, number]>; pauseMs: number; button?: number; held?: boolean }>([
    { name: "the placement framed at the corner first, then put in place", steps: [[0, 0], [200, 100]], pauseMs: 0 },
    { name: "a late placement elsewhere", steps: [[640, 20]], pauseMs: 0 },
    { name: "a late placement in steps", steps: [[0, 0], [640, 20], [200, 100]], pauseMs: 120 },
    { name: "a late placement the core reports with no button held", steps: [[640, 20]], pauseMs: 0, held: false },
    { name: "moves after a press of the secondary button", steps: [[250, 150], [300, 200]], pauseMs: 50, button: 2 },
  ])("a move the user did not make saves nothing: $name", async ({ steps, pauseMs, button, held }) => {
    const win = placeWindow(200, 100);
    await mount();
    if (button !== undefined) fireEvent.pointerDown(screen.getByTestId("overlay"), { button });
    for (const [x, y] of steps) {
      win.moveTo(x, y, held);
      await advance(pauseMs);
    }
    await advance(1000);
    expect(bridgeMock.callsOf("save_overlay_position")).toEqual([]);
  });

  test("a drag the window manager carries (Alt + drag: no press reaches the page) saves the last place once", async () => {
    const win = placeWindow(200, 100, 1);
    await mount();
    win.moveTo(200, 100, false);
    win.moveTo(150, 60, true);
    await advance(200);
    win.moveTo(120, 40, true);
    await advance(299);
    expect(bridgeMock.callsOf("save_overlay_position")).toEqual([]);
    await advance(1);
    expect(bridgeMock.callsOf("save_overlay_position")).toEqual([{ x: 120, y: 40 }]);
  });

  // A press counts until its release; the window manager's placement after it is not the user's.
  test.each<{ name: string; release: () => void; placement: boolean | undefined }>([
    { name: "released on the page", release: () => fireEvent.pointerUp(window, { button: 0 }), placement: undefined },
    { name: "cancelled", release: () => fireEvent.pointerCancel(window), placement: undefined },
    // The window manager took the pointer for the drag, so the page never sees the release; the core
    // reports the next move with no button held.
    { name: "released to the window manager", release: () => {}, placement: false },
  ])("a press without a move, $name, then a late placement: nothing saved", async ({ release, placement }) => {
    const win = placeWindow(200, 100, 1);
    await mount();
    pressOnOverlay();
    release();
    win.moveTo(640, 20, placement);
    win.moveTo(200, 100, placement);
    await advance(1000);
    expect(bridgeMock.callsOf("save_overlay_position")).toEqual([]);
    // The next press and drag saves again.
    pressOnOverlay();
    win.moveTo(150, 60);
    await advance(300);
    expect(bridgeMock.callsOf("save_overlay_position")).toEqual([{ x: 150, y: 60 }]);
  });

  test("a drag after a late placement saves the dragged place once", async () => {
    const win = placeWindow(200, 100, 1);
    await mount();
    win.moveTo(0, 0);
    win.moveTo(200, 100);
    await advance(100);
    pressOnOverlay();
    win.moveTo(150, 60);
    await advance(300);
    expect(bridgeMock.callsOf("save_overlay_position")).toEqual([{ x: 150, y: 60 }]);
  });

  test("a drag that ends where it began still saves", async () => {
    const win = placeWindow(200, 100, 1);
    await mount();
    pressOnOverlay();
    win.moveTo(250, 100);
    win.moveTo(200, 100);
    await advance(300);
    expect(bridgeMock.callsOf("save_overlay_position")).toEqual([{ x: 200, y: 100 }]);
  });

  test.each([OP_OUTER_POSITION, OP_SCALE_FACTOR])("a failing %s is ignored", async (op) => {
    const win = placeWindow(200, 100);
    await mount();
    bridgeMock.fail(op);
    pressOnOverlay();
    win.moveTo(10, 10);
    await advance(300);
    expect(bridgeMock.callsOf("save_overlay_position")).toEqual([]);
  });
});

describe("page lifecycle", () => {
  test("reports its first drawn frame once", async () => {
    await mount();
    expect(document.documentElement.dataset.firstFrame).toBeUndefined();
    frames.step();
    const first = document.documentElement.dataset.firstFrame;
    expect(Number(first)).not.toBeNaN();
    expect(performance.getEntriesByName(FIRST_FRAME_MARK, "mark")).not.toHaveLength(0);
    frames.step(3);
    expect(document.documentElement.dataset.firstFrame).toBe(first);
  });

  test("unmounting removes listeners and cancels frames and timers", async () => {
    const win = { x: 0, y: 0 };
    bridgeMock.answer(OP_OUTER_POSITION, () => win);
    const view = await mount();
    act(() => bridgeMock.moved({ x: 5, y: 5 }));
    emit("asr-final", "x");
    view.unmount();
    for (const e of ["audio-level", "transcribing", "asr-interim", "asr-final", "recording-too-short"]) {
      expect(bridgeMock.listenerCount(e)).toBe(0);
    }
    expect(bridgeMock.listenerCount("velloquent://window-moved")).toBe(0);
    expect(frames.pending).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });
});

import { describe, expect, test } from "vitest";
import { recordingContext } from "../test/frames";
import {
  BAR_COUNT,
  advanceFrame,
  barAlpha,
  barRect,
  createBarsState,
  drawBars,
  scaleLevel,
} from "./levelBars";

const run = (frames: number, level: number, state = createBarsState()) => {
  for (let i = 0; i < frames; i++) advanceFrame(state, level);
  return state;
};

describe("level sampling", () => {
  test.each([
    [0, 0],
    [0.05, 0.4],
    [0.125, 1],
    [0.2, 1],
    [1, 1],
  ])("level %f scales to %f", (level, scaled) => {
    expect(scaleLevel(level)).toBeCloseTo(scaled, 10);
  });

  test("starts with 18 silent bars", () => {
    expect(createBarsState()).toEqual({ bars: new Array(18).fill(0), frameCounter: 0 });
  });

  test("takes one sample every third frame and keeps the newest 18", () => {
    const state = run(2, 0.1);
    expect(state.bars).toEqual(new Array(18).fill(0));
    advanceFrame(state, 0.1);
    expect(state.bars).toHaveLength(BAR_COUNT);
    expect(state.bars[17]).toBeCloseTo(0.8, 10);
    expect(state.bars[16]).toBe(0);
    expect(state.frameCounter).toBe(0);
  });

  test("at 60 frames per second the 18 bars span 54 frames, about 0.9 s", () => {
    const state = run(51, 0.2);
    expect(state.bars[0]).toBe(0);
    run(3, 0.2, state);
    expect(state.bars).toEqual(new Array(18).fill(1));
    expect(state.bars).toHaveLength(18);
  });

  test("the level read at the sampling frame is the one kept", () => {
    const state = createBarsState();
    advanceFrame(state, 1);
    advanceFrame(state, 1);
    advanceFrame(state, 0.05);
    expect(state.bars[17]).toBeCloseTo(0.4, 10);
  });
});

describe("bar drawing", () => {
  test("a constant level of 0.2 draws full bars 14 px each side of the centre", () => {
    const { bars } = run(54, 0.2);
    bars.forEach((b, i) => expect(barRect(i, b)).toEqual({ x: 3 * i, y: 2, width: 2, height: 28 }));
  });

  test.each([
    [false, 0.2975],
    [true, 0.35],
  ])("silence draws 3 px bars (dark %s) at alpha %f", (dark, alpha) => {
    expect(barRect(0, 0)).toEqual({ x: 0, y: 14.5, width: 2, height: 3 });
    expect(barRect(17, 0).x).toBe(51);
    expect(barAlpha(0, dark)).toBeCloseTo(alpha, 10);
  });

  test.each([
    [true, 0.95],
    [false, 0.8075],
  ])("a full bar (dark %s) has alpha %f", (dark, alpha) => {
    expect(barAlpha(1, dark)).toBeCloseTo(alpha, 10);
  });

  test("clears the canvas, then fills one rounded bar per sample in the scheme's colour", () => {
    const ctx = recordingContext();
    drawBars(ctx as unknown as CanvasRenderingContext2D, [0, 1], true);
    expect(ctx.calls[0]).toEqual({ op: "clearRect", args: [0, 0, 56, 32] });
    expect(ctx.fills()).toEqual(["rgba(255, 255, 255, 0.35)", "rgba(255, 255, 255, 0.95)"]);
    // The second bar's outline stays within x 3..5 and y 2..30, with corners of radius 1.
    const secondBar = ctx.calls.slice(ctx.calls.findIndex((c) => c.op === "fill") + 1);
    const points = secondBar.filter((c) => c.op === "arcTo" || c.op === "moveTo").flatMap((c) => {
      const [x1, y1, x2, y2] = c.args as number[];
      return c.op === "moveTo" ? [[x1, y1]] : [[x1, y1], [x2, y2]];
    });
    for (const [x, y] of points) {
      expect(x).toBeGreaterThanOrEqual(3);
      expect(x).toBeLessThanOrEqual(5);
      expect(y).toBeGreaterThanOrEqual(2);
      expect(y).toBeLessThanOrEqual(30);
    }
    expect(secondBar.filter((c) => c.op === "arcTo").every((c) => c.args[4] === 1)).toBe(true);

    const light = recordingContext();
    drawBars(light as unknown as CanvasRenderingContext2D, [0], false);
    expect(light.fills()[0]).toMatch(/^rgba\(0, 0, 0, 0\.297/);
  });
});

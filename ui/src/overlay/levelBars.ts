// The level-bar maths: a short history of scaled audio levels, sampled every few animation frames
// and drawn as rounded bars mirrored about the canvas's centre line.

export const CANVAS_WIDTH = 56;
export const CANVAS_HEIGHT = 32;
export const BAR_COUNT = 18;
export const BAR_WIDTH = 2;
export const BAR_PITCH = 3;
export const LEVEL_GAIN = 8;
export const SAMPLE_EVERY_FRAMES = 3;
export const MIN_HALF_HEIGHT = 1.5;
export const MAX_HALF_HEIGHT = CANVAS_HEIGHT / 2 - 2;
export const BAR_RADIUS = 1;

const BASE_ALPHA = 0.35;
const LEVEL_ALPHA = 0.6;
const LIGHT_ALPHA_FACTOR = 0.85;

export interface BarsState {
  /** Recent scaled levels, oldest first. */
  bars: number[];
  /** Animation frames since the last sample. */
  frameCounter: number;
}

export function createBarsState(): BarsState {
  return { bars: new Array<number>(BAR_COUNT).fill(0), frameCounter: 0 };
}

/** A level of 0..1 amplified and clipped to 1. */
export function scaleLevel(level: number): number {
  return Math.min(1, level * LEVEL_GAIN);
}

/** One animation frame: every SAMPLE_EVERY_FRAMES-th frame appends the scaled level. */
export function advanceFrame(state: BarsState, level: number): void {
  const v = scaleLevel(level);
  state.frameCounter += 1;
  if (state.frameCounter >= SAMPLE_EVERY_FRAMES) {
    state.frameCounter = 0;
    state.bars.push(v);
    if (state.bars.length > BAR_COUNT) state.bars.shift();
  }
}

export interface BarRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Bar i (0 = oldest, at the left) for the scaled level b, in CSS pixels. */
export function barRect(i: number, b: number): BarRect {
  const half = Math.max(MIN_HALF_HEIGHT, b * MAX_HALF_HEIGHT);
  return { x: BAR_PITCH * i, y: CANVAS_HEIGHT / 2 - half, width: BAR_WIDTH, height: 2 * half };
}

export function barAlpha(b: number, dark: boolean): number {
  const alpha = BASE_ALPHA + LEVEL_ALPHA * b;
  return dark ? alpha : alpha * LIGHT_ALPHA_FACTOR;
}

export function barFill(b: number, dark: boolean): string {
  return dark ? `rgba(255, 255, 255, ${barAlpha(b, true)})` : `rgba(0, 0, 0, ${barAlpha(b, false)})`;
}

type Context = Pick<
  CanvasRenderingContext2D,
  "clearRect" | "beginPath" | "moveTo" | "arcTo" | "closePath" | "fill" | "fillStyle"
>;

function roundedRect(ctx: Context, { x, y, width, height }: BarRect, radius: number): void {
  const r = Math.min(radius, width / 2, height / 2);
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + width, y, x + width, y + height, r);
  ctx.arcTo(x + width, y + height, x, y + height, r);
  ctx.arcTo(x, y + height, x, y, r);
  ctx.arcTo(x, y, x + width, y, r);
  ctx.closePath();
}

/** Clears the canvas and draws every bar; ctx is already scaled to CSS pixels. */
export function drawBars(ctx: Context, bars: readonly number[], dark: boolean): void {
  ctx.clearRect(0, 0, CANVAS_WIDTH, CANVAS_HEIGHT);
  bars.forEach((b, i) => {
    ctx.fillStyle = barFill(b, dark);
    roundedRect(ctx, barRect(i, b), BAR_RADIUS);
    ctx.fill();
  });
}

import { useEffect, useRef } from "react";
import type { RefObject } from "react";
import { CANVAS_HEIGHT, CANVAS_WIDTH, advanceFrame, createBarsState, drawBars } from "./levelBars";

function darkSchemeQuery(): MediaQueryList | null {
  return typeof window.matchMedia === "function" ? window.matchMedia("(prefers-color-scheme: dark)") : null;
}

/**
 * Live level bars. Reads the latest level from a ref on every animation frame, so level updates
 * never re-render the view; unmounting cancels the pending frame.
 */
export function LevelBars({ level }: { level: RefObject<number> }) {
  const canvasRef = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    const ratio = window.devicePixelRatio || 1;
    canvas.width = Math.round(CANVAS_WIDTH * ratio);
    canvas.height = Math.round(CANVAS_HEIGHT * ratio);
    const ctx = canvas.getContext("2d");
    ctx?.setTransform(ratio, 0, 0, ratio, 0, 0);
    const dark = darkSchemeQuery();
    const state = createBarsState();
    let frame = 0;
    const tick = () => {
      advanceFrame(state, level.current);
      if (ctx) drawBars(ctx, state.bars, dark?.matches ?? false);
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [level]);

  return <canvas ref={canvasRef} className="wave-canvas" data-testid="level-bars" />;
}

import { vi } from "vitest";

/**
 * Replaces requestAnimationFrame with a queue the test runs frame by frame. Undone by
 * vi.unstubAllGlobals (on after every test).
 */
export function installFrameQueue() {
  let nextId = 1;
  const queue = new Map<number, FrameRequestCallback>();
  vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => {
    const id = nextId++;
    queue.set(id, cb);
    return id;
  });
  vi.stubGlobal("cancelAnimationFrame", (id: number) => {
    queue.delete(id);
  });
  return {
    /** Runs n frames; each runs the callbacks requested before it began. */
    step(n = 1) {
      for (let i = 0; i < n; i++) {
        const callbacks = Array.from(queue.values());
        queue.clear();
        for (const cb of callbacks) cb(performance.now());
      }
    },
    get pending() {
      return queue.size;
    },
  };
}

export interface DrawCall {
  op: string;
  args: unknown[];
  fillStyle?: string;
}

/** A 2D context that records what is drawn: fills carry the fill style in force. */
export function recordingContext() {
  const calls: DrawCall[] = [];
  const ctx = {
    fillStyle: "" as string,
    calls,
    fills(): string[] {
      return calls.filter((c) => c.op === "fill").map((c) => c.fillStyle!);
    },
  } as Record<string, unknown> & { fillStyle: string; calls: DrawCall[]; fills(): string[] };
  for (const op of ["clearRect", "beginPath", "moveTo", "arcTo", "closePath", "setTransform", "roundRect", "rect"]) {
    ctx[op] = (...args: unknown[]) => calls.push({ op, args });
  }
  ctx.fill = (...args: unknown[]) => calls.push({ op: "fill", args, fillStyle: ctx.fillStyle });
  return ctx;
}

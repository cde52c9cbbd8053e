// The pages' only door to the native core: commands, events, the calling window's own operations and
// the clipboard, over the bridge object the core injects before any page script runs.

export interface BridgeEvent<T> {
  event: string;
  payload: T;
}

export type EventHandler<T> = (e: BridgeEvent<T>) => void;
export type Unlisten = () => void;

/** A window position in physical pixels. */
export interface PhysicalPosition {
  x: number;
  y: number;
}

/** A window's move as the core reports it. */
export interface WindowMoved extends PhysicalPosition {
  /**
   * Whether the pointer carried the window here: a pointer button held while it moved (a drag the
   * window manager carried). Absent where the core cannot tell.
   */
  pointerHeld?: boolean;
}

/** The shape of window.__VELLOQUENT__ as the core injects it. */
export interface VelloquentBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, fn: (e: BridgeEvent<unknown>) => void): Promise<Unlisten>;
  window: {
    startDragging(): Promise<unknown>;
    outerPosition(): Promise<PhysicalPosition>;
    scaleFactor(): Promise<number>;
    onMoved(fn: (e: BridgeEvent<WindowMoved>) => void): Promise<Unlisten>;
  };
  clipboard: {
    writeText(text: string): Promise<unknown>;
  };
}

declare global {
  interface Window {
    __VELLOQUENT__?: VelloquentBridge;
  }
}

export const BRIDGE_UNAVAILABLE = "The command bridge is not available";

function bridge(): VelloquentBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__VELLOQUENT__;
}

function unavailable<T>(): Promise<T> {
  return Promise.reject(BRIDGE_UNAVAILABLE);
}

/** Calls a command; resolves with its JSON reply, rejects with its error text. */
export function invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const b = bridge();
  if (!b) return unavailable();
  return b.invoke(cmd, args) as Promise<T>;
}

/** Listens to an event; resolves with the function that stops listening. */
export function listen<T>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  const b = bridge();
  if (!b) return unavailable();
  return b.listen(event, handler as EventHandler<unknown>);
}

/** Operations on the window that shows the calling page. */
export const currentWindow = {
  /** Moves the window with the pointer until the button is released. */
  startDragging(): Promise<void> {
    const b = bridge();
    if (!b) return unavailable();
    return b.window.startDragging().then(() => undefined);
  },
  /** The window's outer position, physical pixels. */
  outerPosition(): Promise<PhysicalPosition> {
    const b = bridge();
    if (!b) return unavailable();
    return b.window.outerPosition();
  },
  /** Physical pixels per logical pixel. */
  scaleFactor(): Promise<number> {
    const b = bridge();
    if (!b) return unavailable();
    return b.window.scaleFactor();
  },
  /** Called with the new position (physical pixels) whenever the window moves, also once when it is first placed. */
  onMoved(handler: EventHandler<WindowMoved>): Promise<Unlisten> {
    const b = bridge();
    if (!b) return unavailable();
    return b.window.onMoved(handler);
  },
};

/** Puts a plain text on the clipboard. */
export function writeText(text: string): Promise<void> {
  const b = bridge();
  if (!b) return unavailable();
  return b.clipboard.writeText(text).then(() => undefined);
}

// A stand-in for ../bridge in tests. Use it as
//   vi.mock("../bridge", () => import("../test/bridgeMock"));
//   import { bridgeMock } from "../test/bridgeMock";
// It records every call, answers commands from a table the test fills (null when unanswered) and
// delivers events to the listeners the page registered. The window operations are calls too, under
// the framework's own names, so a test answers them like commands.
import type { BridgeEvent, EventHandler, PhysicalPosition, Unlisten, WindowMoved } from "../bridge";

export const BRIDGE_UNAVAILABLE = "The command bridge is not available";
export type { BridgeEvent, EventHandler, PhysicalPosition, Unlisten, VelloquentBridge, WindowMoved } from "../bridge";

export const OP_START_DRAGGING = "plugin:window|start_dragging";
export const OP_OUTER_POSITION = "plugin:window|outer_position";
export const OP_SCALE_FACTOR = "plugin:window|scale_factor";
export const OP_CLIPBOARD_WRITE_TEXT = "plugin:clipboard|write_text";
export const WINDOW_MOVED_EVENT = "velloquent://window-moved";

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown> | undefined;
}

type Answer = (args: Record<string, unknown> | undefined) => unknown;

const answers = new Map<string, Answer>();
const listeners = new Map<string, Set<EventHandler<unknown>>>();
const recorded: RecordedCall[] = [];

export const bridgeMock = {
  /** Every call so far, in order. */
  get calls(): readonly RecordedCall[] {
    return recorded;
  },
  /** The argument objects of every call of cmd, in order. */
  callsOf(cmd: string): Array<Record<string, unknown> | undefined> {
    return recorded.filter((c) => c.cmd === cmd).map((c) => c.args);
  },
  /** Answers cmd with a value, or with what a function of the arguments returns (a promise is awaited; a throw rejects). */
  answer(cmd: string, value: unknown): void {
    answers.set(cmd, typeof value === "function" ? (value as Answer) : () => value);
  },
  /** Makes cmd fail with an error text. */
  fail(cmd: string, error = `${cmd} failed`): void {
    answers.set(cmd, () => Promise.reject(error));
  },
  /** Delivers an event to every current listener of its name. */
  emit<T>(event: string, payload: T): void {
    for (const fn of Array.from(listeners.get(event) ?? [])) fn({ event, payload });
  },
  /** Delivers the framework's window-moved event to this page. */
  moved(position: WindowMoved): void {
    bridgeMock.emit(WINDOW_MOVED_EVENT, position);
  },
  listenerCount(event: string): number {
    return listeners.get(event)?.size ?? 0;
  },
  reset(): void {
    answers.clear();
    listeners.clear();
    recorded.length = 0;
  },
};

export function resetBridgeMock(): void {
  bridgeMock.reset();
}

export function invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  recorded.push({ cmd, args });
  const answer = answers.get(cmd);
  if (!answer) return Promise.resolve(null as T);
  try {
    return Promise.resolve(answer(args) as T);
  } catch (e) {
    return Promise.reject(e);
  }
}

export function listen<T>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  // Each registration is its own entry, as in the real bridge, even for the same function.
  const entry: EventHandler<unknown> = (e) => handler(e as BridgeEvent<T>);
  set.add(entry);
  return Promise.resolve(() => {
    listeners.get(event)?.delete(entry);
  });
}

export const currentWindow = {
  startDragging(): Promise<void> {
    return invoke<unknown>(OP_START_DRAGGING).then(() => undefined);
  },
  outerPosition(): Promise<PhysicalPosition> {
    return invoke<PhysicalPosition>(OP_OUTER_POSITION);
  },
  scaleFactor(): Promise<number> {
    return invoke<number>(OP_SCALE_FACTOR);
  },
  onMoved(handler: EventHandler<WindowMoved>): Promise<Unlisten> {
    return listen<WindowMoved>(WINDOW_MOVED_EVENT, handler);
  },
};

export function writeText(text: string): Promise<void> {
  return invoke<unknown>(OP_CLIPBOARD_WRITE_TEXT, { text }).then(() => undefined);
}

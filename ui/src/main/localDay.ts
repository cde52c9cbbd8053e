// The local calendar day, for views that show "today" differently from other days. The cards that
// show time stamps are memoised and stay mounted for the life of the window, so they learn of a new
// day from here: at each local midnight, and whenever the window is shown again or takes the focus
// (a suspended machine may sleep through the midnight timer).
import { useSyncExternalStore } from "react";

/** The start of the local calendar day that holds `now`, in milliseconds since the epoch. */
export function startOfLocalDay(now: Date = new Date()): number {
  return new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
}

/** Milliseconds from `now` to the next local midnight (23 or 25 hours away on a clock-change day). */
export function untilNextLocalDay(now: Date = new Date()): number {
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1).getTime() - now.getTime();
}

function watchDay(changed: () => void): () => void {
  let timer: ReturnType<typeof setTimeout>;
  const arm = () => {
    timer = setTimeout(() => {
      changed();
      arm();
    }, untilNextLocalDay());
  };
  arm();
  document.addEventListener("visibilitychange", changed);
  window.addEventListener("focus", changed);
  return () => {
    clearTimeout(timer);
    document.removeEventListener("visibilitychange", changed);
    window.removeEventListener("focus", changed);
  };
}

const watchNothing = () => () => {};
const today = () => startOfLocalDay();

/**
 * The start of today, read on every render of the caller; while `watching`, the caller is also
 * drawn again as soon as the day is another one.
 */
export function useLocalDay(watching: boolean): number {
  return useSyncExternalStore(watching ? watchDay : watchNothing, today);
}

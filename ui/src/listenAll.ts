import type { Unlisten } from "./bridge";

/**
 * Gathers event subscriptions and returns one function that removes them all. Safe to call before
 * the subscriptions have settled (a view that unmounts at once): late ones are removed on arrival.
 */
export function listenAll(subscriptions: Array<Promise<Unlisten>>): Unlisten {
  let stopped = false;
  const unlisteners: Unlisten[] = [];
  for (const s of subscriptions) {
    s.then(
      (un) => {
        if (stopped) un();
        else unlisteners.push(un);
      },
      () => {},
    );
  }
  return () => {
    stopped = true;
    for (const un of unlisteners.splice(0)) un();
  };
}

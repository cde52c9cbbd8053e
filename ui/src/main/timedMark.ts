// A mark shown for a fixed time (the copy confirmation, the restart notice). Each mark has one timer
// of its own and a new showing replaces it, so a later showing always lasts its full time instead
// of being cut short by the timer of an earlier one.
import { useCallback, useEffect, useRef, useState } from "react";

/** The mark's value (null while it is off) and the operation that shows a value for `ms`. */
export function useTimedMark<T>(ms: number): [T | null, (value: T) => void] {
  const [value, setValue] = useState<T | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const show = useCallback(
    (next: T) => {
      if (timer.current !== null) clearTimeout(timer.current);
      setValue(next);
      timer.current = setTimeout(() => {
        timer.current = null;
        setValue(null);
      }, ms);
    },
    [ms],
  );

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = null;
    },
    [],
  );

  return [value, show];
}

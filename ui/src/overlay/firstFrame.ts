export const FIRST_FRAME_MARK = "overlay-first-frame";

/**
 * Records when the overlay first drew, once per page: as the root element's data-first-frame
 * (milliseconds since navigation start) and as a performance mark, for benchmarks to read.
 */
export function markFirstFrame(): void {
  const root = document.documentElement;
  if (root.dataset.firstFrame !== undefined) return;
  root.dataset.firstFrame = String(performance.now());
  try {
    performance.mark(FIRST_FRAME_MARK);
  } catch {
    // A page without the User Timing API still has the attribute.
  }
}

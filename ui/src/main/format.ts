// How the history list shows a recording's length and an entry's time.

/** "42s" under a minute, otherwise "1m5s"; seconds are rounded to the nearest whole one. */
export function formatDuration(durationMs: number): string {
  const seconds = Math.round(durationMs / 1000);
  if (seconds < 60) return `${seconds}s`;
  return `${Math.floor(seconds / 60)}m${seconds % 60}s`;
}

function sameLocalDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

/**
 * The local time of a Unix time stamp (seconds): the hour and minute alone today, with the short
 * month and the day before it on any other day. The locale defaults to the user's.
 */
export function formatTimestamp(timestamp: number, now: Date = new Date(), locale?: string): string {
  const when = new Date(timestamp * 1000);
  const time = when.toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit" });
  if (sameLocalDay(when, now)) return time;
  const day = when.toLocaleDateString(locale, { month: "short", day: "numeric" });
  return `${day} ${time}`;
}

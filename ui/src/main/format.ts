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

// Making a formatter is far dearer than using one, and a list formats a hundred time stamps: one
// pair of formatters per locale is kept.
interface Formatters {
  time: Intl.DateTimeFormat;
  day: Intl.DateTimeFormat;
}
const formatters = new Map<string | undefined, Formatters>();

function formattersFor(locale?: string): Formatters {
  let found = formatters.get(locale);
  if (!found) {
    found = {
      time: new Intl.DateTimeFormat(locale, { hour: "2-digit", minute: "2-digit" }),
      day: new Intl.DateTimeFormat(locale, { month: "short", day: "numeric" }),
    };
    formatters.set(locale, found);
  }
  return found;
}

/**
 * The local time of a Unix time stamp (seconds): the hour and minute alone today, with the short
 * month and the day before it on any other day. The locale defaults to the user's.
 */
export function formatTimestamp(timestamp: number, now: Date = new Date(), locale?: string): string {
  const when = new Date(timestamp * 1000);
  const { time, day } = formattersFor(locale);
  const shown = time.format(when);
  if (sameLocalDay(when, now)) return shown;
  return `${day.format(when)} ${shown}`;
}

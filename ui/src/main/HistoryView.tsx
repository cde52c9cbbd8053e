// The start view: the stored transcriptions with copy, retry and delete, the two-step Clear, the
// banners, and the way to the settings.
import { memo, useEffect } from "react";
import { ErrorBanner, UpdateBanner } from "./Banners";
import { formatDuration, formatTimestamp } from "./format";
import { CopyIcon, DeleteIcon, RetryIcon, SpinnerIcon } from "./icons";
import { useT } from "./lang";
import { useLocalDay } from "./localDay";
import logo from "./logo.svg";
import { formatShortcut } from "./shortcuts";
import type { AppSettings, HistoryEntry } from "./types";

export const HISTORY_SHOWN = 100;
export const PREVIEW_LENGTH = 100;

export const isErrorEntry = (entry: HistoryEntry) => entry.text.startsWith("[Error:");

/** The card text of a non-error entry; lengths are counted in UTF-16 code units. */
export function previewText(text: string, expanded: boolean): string {
  if (expanded || text.length <= PREVIEW_LENGTH) return text;
  return `${text.slice(0, PREVIEW_LENGTH)}...`;
}

export interface HistoryViewProps {
  /** Kept in the document but not shown while another view is open, so that coming back only shows it. */
  hidden?: boolean;
  entries: HistoryEntry[];
  settings: AppSettings | null;
  expandedId: number | null;
  copiedId: number | null;
  /** The entries whose Retry runs, each until its own answer. */
  retryingIds: ReadonlySet<number>;
  clearArmed: boolean;
  errorText: string | null;
  pendingUpdateVersion: string | null;
  restartRefused: boolean;
  onToggleExpanded: (id: number) => void;
  onCopy: (entry: HistoryEntry) => void;
  onRetry: (id: number) => void;
  onDelete: (id: number) => void;
  onArmClear: (armed: boolean) => void;
  onConfirmClear: () => void;
  onRestart: () => void;
  onOpenSettings: () => void;
}

const secondaryButton = "rounded-lg border border-[var(--border)] bg-[var(--card)] px-3 py-1 text-xs text-[var(--text-secondary)]";
const iconButton = "rounded-md p-1";

function iconButtonStyle(marked: boolean) {
  return marked ? { background: "var(--accent)", color: "#fff" } : { color: "var(--text-secondary)" };
}

interface CardActions {
  onToggleExpanded: (id: number) => void;
  onCopy: (entry: HistoryEntry) => void;
  onRetry: (id: number) => void;
  onDelete: (id: number) => void;
}

interface HistoryCardProps extends CardActions {
  entry: HistoryEntry;
  /** The start of the local day, so that the time stamp is drawn again when the day changes. */
  today: number;
  expanded: boolean;
  copied: boolean;
  retrying: boolean;
}

// Memoised, so that a copy mark or a retry redraws only its own card.
const HistoryCard = memo(function HistoryCard({
  entry,
  today,
  expanded,
  copied,
  retrying,
  onToggleExpanded,
  onCopy,
  onRetry,
  onDelete,
}: HistoryCardProps) {
  const failed = isErrorEntry(entry);
  return (
    <li
      data-testid="history-entry"
      data-entry-id={entry.id}
      className="rounded-lg border bg-[var(--card)] p-3"
      style={{ borderColor: failed ? "#ff453a40" : "var(--border)" }}
    >
      {failed ? (
        <p data-testid="history-text" className="m-0 text-xs break-words" style={{ color: "#ff453a" }}>
          {entry.text.slice(1, -1)}
        </p>
      ) : (
        <p
          data-testid="history-text"
          className="selectable m-0 cursor-pointer text-sm break-words whitespace-pre-wrap"
          onClick={() => onToggleExpanded(entry.id)}
        >
          {previewText(entry.text, expanded)}
        </p>
      )}
      <div className="mt-2 flex items-center justify-between">
        <div className="flex items-center gap-2">
          {entry.duration_ms != null && entry.duration_ms !== 0 && (
            <span
              data-testid="history-duration"
              className="rounded bg-[var(--border)] px-1.5 py-0.5 text-xs font-medium text-[var(--text)]"
            >
              {formatDuration(entry.duration_ms)}
            </span>
          )}
          <span data-testid="history-time" className="text-xs text-[var(--text-secondary)]">
            {formatTimestamp(entry.timestamp, new Date(today))}
          </span>
        </div>
        <div className="flex items-center gap-1">
          {!failed && (
            <button
              type="button"
              title="Copy"
              aria-label="Copy"
              aria-pressed={copied}
              className={iconButton}
              style={iconButtonStyle(copied)}
              onClick={() => onCopy(entry)}
            >
              <CopyIcon />
            </button>
          )}
          {entry.audio_path != null && (
            <button
              type="button"
              title="Retry"
              aria-label="Retry"
              aria-busy={retrying}
              className={iconButton}
              style={iconButtonStyle(false)}
              onClick={() => onRetry(entry.id)}
            >
              {retrying ? <SpinnerIcon /> : <RetryIcon />}
            </button>
          )}
          <button
            type="button"
            title="Delete"
            aria-label="Delete"
            className={iconButton}
            style={iconButtonStyle(false)}
            onClick={() => onDelete(entry.id)}
          >
            <DeleteIcon />
          </button>
        </div>
      </div>
    </li>
  );
});

interface HistoryListProps extends CardActions {
  entries: HistoryEntry[];
  today: number;
  expandedId: number | null;
  copiedId: number | null;
  retryingIds: ReadonlySet<number>;
}

// Memoised, so that showing the view again, a banner or the Clear confirmation leaves the cards alone.
const HistoryList = memo(function HistoryList({ entries, today, expandedId, copiedId, retryingIds, ...actions }: HistoryListProps) {
  return (
    <ul data-testid="history-list" className="m-0 flex list-none flex-col gap-2 p-0">
      {entries.slice(0, HISTORY_SHOWN).map((entry) => (
        <HistoryCard
          key={entry.id}
          entry={entry}
          today={today}
          expanded={expandedId === entry.id}
          copied={copiedId === entry.id}
          retrying={retryingIds.has(entry.id)}
          {...actions}
        />
      ))}
    </ul>
  );
});

export function HistoryView(props: HistoryViewProps) {
  const { t } = useT();
  const drawn = Math.min(props.entries.length, HISTORY_SHOWN);
  const hasEntries = props.entries.length > 0;
  const hidden = props.hidden ?? false;
  // Only shown cards need to follow the calendar; showing the view again reads the day anew.
  const today = useLocalDay(hasEntries && !hidden);

  // Tells the end-to-end tests and the benchmark how many cards are drawn, and when: on every new
  // list while the view is shown, and each time the view is shown again with its cards.
  useEffect(() => {
    if (hidden) return;
    const root = document.documentElement.dataset;
    root.historyDrawn = String(drawn);
    root.historyDrawnAt = String(performance.now());
  }, [props.entries, drawn, hidden]);

  // While hidden the view keeps its cards but not its hook: the hook names the view that is shown.
  return (
    <div
      data-testid={hidden ? undefined : "history-view"}
      hidden={hidden}
      className="mx-auto flex h-screen max-w-md flex-col"
    >
      <header className="flex items-center justify-between bg-[var(--bg)] px-4 pt-4 pb-2">
        <div className="flex items-center gap-2">
          <img src={logo} alt="" width={24} height={24} />
          <span className="text-lg font-semibold">Velloquent</span>
        </div>
        <div className="flex items-center gap-2">
          {hasEntries && !props.clearArmed && (
            <button type="button" data-testid="history-clear" className={secondaryButton} onClick={() => props.onArmClear(true)}>
              {t("history.action.clear")}
            </button>
          )}
          {hasEntries && props.clearArmed && (
            <>
              <button type="button" data-testid="history-clear-cancel" className={secondaryButton} onClick={() => props.onArmClear(false)}>
                {t("common.cancel")}
              </button>
              <button
                type="button"
                data-testid="history-clear-confirm"
                className="rounded-lg px-3 py-1 text-xs"
                style={{ color: "#fff", background: "#ff453a" }}
                onClick={props.onConfirmClear}
              >
                {t("history.action.clear_confirm")}
              </button>
            </>
          )}
          <button type="button" data-testid="open-settings" className={secondaryButton} onClick={props.onOpenSettings}>
            {t("settings.title")}
          </button>
        </div>
      </header>
      {props.pendingUpdateVersion && (
        <UpdateBanner version={props.pendingUpdateVersion} restartRefused={props.restartRefused} onRestart={props.onRestart} />
      )}
      <div className="flex-1 overflow-y-auto px-4 pt-2 pb-4">
        {props.errorText && <ErrorBanner text={props.errorText} />}
        {hasEntries ? (
          <HistoryList
            entries={props.entries}
            today={today}
            expandedId={props.expandedId}
            copiedId={props.copiedId}
            retryingIds={props.retryingIds}
            onToggleExpanded={props.onToggleExpanded}
            onCopy={props.onCopy}
            onRetry={props.onRetry}
            onDelete={props.onDelete}
          />
        ) : (
          <p data-testid="history-empty" className="m-0 py-8 text-center text-sm text-[var(--text-secondary)]">
            {t("history.empty")}
            <br />
            <span className="text-xs">
              {t("history.empty_hint", {
                shortcut: formatShortcut(props.settings?.shortcut ?? "", props.settings?.ptt_key),
              })}
            </span>
          </p>
        )}
      </div>
    </div>
  );
}

import { useEffect, useLayoutEffect, useRef, useState } from "react";
import type { PointerEvent } from "react";
import { currentWindow, invoke, listen } from "../bridge";
import type { PhysicalPosition } from "../bridge";
import { useT } from "../i18n";
import { listenAll } from "../listenAll";
import { LevelBars } from "./LevelBars";
import { markFirstFrame } from "./firstFrame";

export type OverlayMode = "recording" | "transcribing" | "too-short";

/** Quiet time after the last move before the resting place is stored. */
export const POSITION_SAVE_DELAY_MS = 300;
/** How long a final sentence's interim text stays up after "asr-final". */
export const FINAL_CLEAR_DELAY_MS = 150;

const DOT_COUNT = 5;

const samePosition = (a: PhysicalPosition, b: PhysicalPosition) => a.x === b.x && a.y === b.y;

/**
 * Stores the overlay's place 300 ms after it last moved. The window reports a move once when it is
 * first placed; only a position that differs from the one the overlay opened at counts as a move.
 */
function usePositionSaving(): void {
  useEffect(() => {
    let active = true;
    let known: PhysicalPosition | null = null;
    let timer: ReturnType<typeof setTimeout> | undefined;

    const save = () => {
      timer = undefined;
      Promise.all([currentWindow.outerPosition(), currentWindow.scaleFactor()])
        .then(([position, scale]) => {
          if (!active) return;
          return invoke("save_overlay_position", { x: position.x / scale, y: position.y / scale });
        })
        .catch(() => {});
    };

    currentWindow.outerPosition().then(
      (position) => {
        if (known === null) known = position;
      },
      () => {},
    );

    const stop = listenAll([
      currentWindow.onMoved(({ payload }) => {
        if (known === null) {
          // The placement at open.
          known = payload;
          return;
        }
        // A report of where the window already is, with no move pending, is not a move.
        if (samePosition(known, payload) && timer === undefined) return;
        known = payload;
        clearTimeout(timer);
        timer = setTimeout(save, POSITION_SAVE_DELAY_MS);
      }),
    ]);

    return () => {
      active = false;
      clearTimeout(timer);
      stop();
    };
  }, []);
}

/** The recording overlay: level bars and interim text while recording, then progress or a notice. */
export function OverlayView() {
  const { t } = useT();
  const [mode, setMode] = useState<OverlayMode>("recording");
  const [interimText, setInterimText] = useState("");
  const level = useRef(0);
  const interimArea = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const clearTimers = new Set<ReturnType<typeof setTimeout>>();
    const stop = listenAll([
      listen<unknown>("audio-level", ({ payload }) => {
        if (typeof payload === "number" && Number.isFinite(payload)) level.current = payload;
      }),
      listen<unknown>("transcribing", () => {
        setMode("transcribing");
        setInterimText("");
      }),
      listen<unknown>("asr-interim", ({ payload }) => {
        setInterimText(typeof payload === "string" ? payload : "");
      }),
      listen<unknown>("asr-final", () => {
        const timer = setTimeout(() => {
          clearTimers.delete(timer);
          setInterimText("");
        }, FINAL_CLEAR_DELAY_MS);
        clearTimers.add(timer);
      }),
      listen<unknown>("recording-too-short", () => setMode("too-short")),
    ]);
    return () => {
      stop();
      clearTimers.forEach(clearTimeout);
    };
  }, []);

  usePositionSaving();

  useEffect(() => {
    const frame = requestAnimationFrame(markFirstFrame);
    return () => cancelAnimationFrame(frame);
  }, []);

  useLayoutEffect(() => {
    const area = interimArea.current;
    if (area) area.scrollTop = area.scrollHeight;
  }, [interimText]);

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button === 0) currentWindow.startDragging().catch(() => {});
  };

  return (
    <div className="overlay-body" data-testid="overlay" data-mode={mode} onPointerDown={onPointerDown}>
      {mode === "transcribing" && (
        <div className="transcribing-dots" data-testid="transcribing-dots">
          {Array.from({ length: DOT_COUNT }, (_, i) => (
            <span key={i} className="dot" />
          ))}
        </div>
      )}
      {mode === "too-short" && (
        <div className="interim-area centered">
          <span className="interim-placeholder" data-testid="overlay-notice">
            {t("overlay.too_short")}
          </span>
        </div>
      )}
      {mode === "recording" && (
        <>
          <LevelBars level={level} />
          <div className="interim-area" ref={interimArea} data-testid="interim-area">
            {interimText !== "" ? (
              <span className="interim-text" data-testid="interim-text">
                {interimText}
                <span className="interim-cursor" />
              </span>
            ) : (
              <span className="interim-placeholder" data-testid="overlay-placeholder">
                {t("overlay.listening")}
              </span>
            )}
          </div>
        </>
      )}
    </div>
  );
}

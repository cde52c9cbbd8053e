import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import type { PointerEvent } from "react";
import { currentWindow, invoke, listen } from "../bridge";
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

/**
 * Stores the overlay's place 300 ms after it last moved, for the moves the user made: those while
 * the user holds a press on the page (which asks the window manager for a drag), and those the core
 * reports as carried by the pointer (a button held while the window manager moved the window, as on
 * Alt + drag, where the page never sees the press). The window also reports moves the user did not
 * make: the window manager's placement of the opening overlay, which a busy window manager makes
 * late, or in steps through another place. Such a report must not store a place the user never
 * chose, where every later overlay would then open. A press counts until its release: the page's
 * own, or, once the window manager holds the pointer for the drag, the core's report of a move with
 * no button held. The returned function marks a press.
 */
function usePositionSaving(): () => void {
  const pressHeld = useRef(false);

  useEffect(() => {
    let active = true;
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

    const released = () => {
      pressHeld.current = false;
    };
    window.addEventListener("pointerup", released, true);
    window.addEventListener("pointercancel", released, true);

    const stop = listenAll([
      currentWindow.onMoved(({ payload }) => {
        const pointerHeld = payload?.pointerHeld;
        // The core saw no button held: any press is over, whether or not the page saw its release.
        if (pointerHeld === false) released();
        if (!pointerHeld && !pressHeld.current) return;
        clearTimeout(timer);
        timer = setTimeout(save, POSITION_SAVE_DELAY_MS);
      }),
    ]);

    return () => {
      active = false;
      clearTimeout(timer);
      window.removeEventListener("pointerup", released, true);
      window.removeEventListener("pointercancel", released, true);
      stop();
    };
  }, []);

  return useCallback(() => {
    pressHeld.current = true;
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

  const markDragStart = usePositionSaving();

  useEffect(() => {
    const frame = requestAnimationFrame(markFirstFrame);
    return () => cancelAnimationFrame(frame);
  }, []);

  useLayoutEffect(() => {
    const area = interimArea.current;
    if (area) area.scrollTop = area.scrollHeight;
  }, [interimText]);

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    // Marked before the drag is asked for: its first moves can be reported before the answer.
    markDragStart();
    currentWindow.startDragging().catch(() => {});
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

// The box that records a key combination. While it records, the core's global shortcuts are
// paused so that pressing a registered combination is captured instead of triggered.
import { type KeyboardEvent, type Ref, useEffect, useImperativeHandle, useRef, useState } from "react";
import { invoke } from "../bridge";
import { answerWithin, STEP_ANSWER_WAIT_MS } from "./answerWithin";
import { useT } from "./lang";
import { captureKeyPress, formatShortcut } from "./shortcuts";

export interface ShortcutCaptureHandle {
  startRecording: () => void;
}

export interface ShortcutCaptureProps {
  shortcut: string;
  pttKey?: string;
  /**
   * Called with the captured combination; a returned promise is awaited before the shortcuts resume,
   * so it must settle (the page's saves do once the core has answered their settings read).
   */
  onCapture: (shortcut: string) => void | Promise<void>;
  ref?: Ref<ShortcutCaptureHandle>;
  testId?: string;
  label?: string;
}

// The core's pause is one for the whole page, so the pauses and resumes of every box go to it one
// after another: a capture's pause waits for the resume of the capture before it, which itself waits
// for that capture's save, so that a late resume never un-pauses a capture that started meanwhile.
// With nothing ahead of it a step is sent at once (a page that is going away gets its resume out
// before it goes). Each step is sent only after the one before it, and a step whose answer has not
// come within STEP_ANSWER_WAIT_MS no longer holds the steps after it (the save a resume waits for
// waits for its settings read as long as that takes, since the core answers in call order and the
// resume would land behind it all the same: see createSettingsSaver).
let pauseOrder: Promise<void> = Promise.resolve();
let pauseStepsAhead = 0;
function inPauseOrder(command: "pause_shortcut" | "resume_shortcut", after?: Promise<unknown>): Promise<void> {
  const send = async () => {
    try {
      if (after) await after.catch(() => undefined);
      await answerWithin(invoke(command), STEP_ANSWER_WAIT_MS, null);
    } catch {
      // A step that failed is done.
    } finally {
      pauseStepsAhead -= 1;
    }
  };
  const run = pauseStepsAhead === 0 ? send() : pauseOrder.then(send);
  pauseStepsAhead += 1;
  pauseOrder = run;
  return run;
}

export function ShortcutCapture({ shortcut, pttKey, onCapture, ref, testId, label }: ShortcutCaptureProps) {
  const { t } = useT();
  const box = useRef<HTMLDivElement>(null);
  const [capturing, setCapturing] = useState(false);
  const [errorText, setErrorText] = useState<string | null>(null);
  // Mirror of the state for handlers that run before the next render.
  const capturingRef = useRef(false);
  // The pause this box holds, as the step that takes it; nothing while it holds none. A capture
  // starts only once its pause has answered, and only if the box still holds that same pause.
  const paused = useRef<Promise<void> | null>(null);

  const setCapturingNow = (value: boolean) => {
    capturingRef.current = value;
    setCapturing(value);
  };

  /** Gives the held pause back once, after `saved` (the capture's save), when there is one, has settled. */
  const resume = (saved?: void | Promise<void>) => {
    if (!paused.current) return;
    paused.current = null;
    void inPauseOrder("resume_shortcut", saved ?? undefined);
  };

  const start = async () => {
    if (capturingRef.current) return;
    if (!paused.current) paused.current = inPauseOrder("pause_shortcut");
    const pause = paused.current;
    await pause;
    // Given back meanwhile (a blur, the box removed): this capture is over before it began.
    if (paused.current !== pause || capturingRef.current) return;
    setCapturingNow(true);
    setErrorText(null);
  };

  useImperativeHandle(ref, () => ({
    startRecording: () => {
      box.current?.focus();
      void start();
    },
  }));

  // The capture ends, and the shortcuts come back, whenever the box loses the keyboard, by whatever
  // road: the focus moving on inside the page, the window losing the focus or being hidden, the page
  // hidden or going away, the box removed. The box's own blur is listened to directly: WebKitGTK
  // gives the box a blur but no focusout when its window loses the focus, and React's onBlur follows
  // focusout only.
  useEffect(() => {
    const element = box.current;
    const end = () => {
      if (!capturingRef.current && !paused.current) return;
      setCapturingNow(false);
      resume();
    };
    const onVisibilityChange = () => {
      if (document.visibilityState === "hidden") end();
    };
    element?.addEventListener("blur", end);
    window.addEventListener("blur", end);
    window.addEventListener("pagehide", end);
    window.addEventListener("beforeunload", end);
    document.addEventListener("visibilitychange", onVisibilityChange);
    return () => {
      element?.removeEventListener("blur", end);
      window.removeEventListener("blur", end);
      window.removeEventListener("pagehide", end);
      window.removeEventListener("beforeunload", end);
      document.removeEventListener("visibilitychange", onVisibilityChange);
      resume();
    };
  }, []);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (!capturingRef.current) return;
    event.preventDefault();
    event.stopPropagation();
    const outcome = captureKeyPress(event);
    if (outcome.kind === "ignored") return;
    if (outcome.kind === "no-modifier") {
      setErrorText(t("shortcut.error_no_modifier"));
      return;
    }
    setErrorText(null);
    setCapturingNow(false);
    // The resume re-registers from the stored settings, so it goes after the save.
    resume(onCapture(outcome.shortcut));
  };

  const borderColor = capturing ? "var(--accent)" : errorText ? "#ff453a" : "var(--border)";
  return (
    <div>
      <div
        ref={box}
        tabIndex={0}
        role="button"
        aria-label={label}
        data-testid={testId}
        data-capturing={capturing ? "true" : "false"}
        className="w-full cursor-pointer rounded-lg border bg-[var(--card)] px-3 py-2 text-center text-sm outline-none"
        style={{ borderColor }}
        onClick={() => void start()}
        onKeyDown={onKeyDown}
      >
        {capturing ? (
          <span className="text-[var(--accent)]">{t("shortcut.recording_hint")}</span>
        ) : (
          formatShortcut(shortcut, pttKey)
        )}
      </div>
      {errorText && (
        <div role="alert" className="mt-1 text-xs" style={{ color: "#ff453a" }}>
          {errorText}
        </div>
      )}
    </div>
  );
}

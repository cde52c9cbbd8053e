// The box that records a key combination. While it records, the core's global shortcuts are
// paused so that pressing a registered combination is captured instead of triggered.
import { type KeyboardEvent, type Ref, useEffect, useImperativeHandle, useRef, useState } from "react";
import { invoke } from "../bridge";
import { useT } from "./lang";
import { captureKeyPress, formatShortcut } from "./shortcuts";

export interface ShortcutCaptureHandle {
  startRecording: () => void;
}

export interface ShortcutCaptureProps {
  shortcut: string;
  pttKey?: string;
  /** Called with the captured combination; a returned promise is awaited before the shortcuts resume. */
  onCapture: (shortcut: string) => void | Promise<void>;
  ref?: Ref<ShortcutCaptureHandle>;
  testId?: string;
  label?: string;
}

export function ShortcutCapture({ shortcut, pttKey, onCapture, ref, testId, label }: ShortcutCaptureProps) {
  const { t } = useT();
  const box = useRef<HTMLDivElement>(null);
  const [capturing, setCapturing] = useState(false);
  const [errorText, setErrorText] = useState<string | null>(null);
  // Mirrors of the state for handlers that run before the next render.
  const capturingRef = useRef(false);
  const paused = useRef(false);

  const setCapturingNow = (value: boolean) => {
    capturingRef.current = value;
    setCapturing(value);
  };

  const resume = () => {
    if (!paused.current) return;
    paused.current = false;
    invoke("resume_shortcut").catch(() => undefined);
  };

  const start = async () => {
    if (capturingRef.current) return;
    if (!paused.current) {
      paused.current = true;
      await invoke("pause_shortcut").catch(() => undefined);
    }
    setCapturingNow(true);
    setErrorText(null);
  };

  useImperativeHandle(ref, () => ({
    startRecording: () => {
      box.current?.focus();
      void start();
    },
  }));

  // Leaving the page while holding the pause gives the shortcuts back.
  useEffect(() => () => resume(), []);

  const onBlur = () => {
    setCapturingNow(false);
    resume();
  };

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
    const saved = onCapture(outcome.shortcut);
    if (paused.current) {
      // The resume re-registers from the stored settings, so it goes after the save.
      paused.current = false;
      Promise.resolve(saved)
        .catch(() => undefined)
        .then(() => invoke("resume_shortcut"))
        .catch(() => undefined);
    }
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
        onBlur={onBlur}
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

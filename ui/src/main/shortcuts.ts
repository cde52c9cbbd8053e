// Key combinations as the settings store them ("Ctrl+Shift+K") and as the page shows them, and
// the rules that turn one key press of a capture into such a combination.
import { isMac } from "./platform";

const NAMED_KEYS = new Set([
  "Space",
  "Tab",
  "Enter",
  "Escape",
  "Backspace",
  "Delete",
  "Home",
  "End",
  "PageUp",
  "PageDown",
]);

const RENAMED_KEYS = new Map<string, string>(Object.entries({
  ArrowUp: "Up",
  ArrowDown: "Down",
  ArrowLeft: "Left",
  ArrowRight: "Right",
  Minus: "-",
  Equal: "=",
  BracketLeft: "[",
  BracketRight: "]",
  Backslash: "\\",
  Semicolon: ";",
  Quote: "'",
  Comma: ",",
  Period: ".",
  Slash: "/",
  Backquote: "`",
}));

/** The key name of a physical key code (KeyboardEvent.code), or null for a key we do not bind. */
export function keyNameFromCode(code: string): string | null {
  if (/^Key[A-Z]$/.test(code)) return code.slice(3);
  if (/^Digit[0-9]$/.test(code)) return code.slice(5);
  if (/^F[0-9]{1,2}$/.test(code)) return code;
  if (NAMED_KEYS.has(code)) return code;
  return RENAMED_KEYS.get(code) ?? null;
}

/** How a push-to-talk key setting is shown. */
export function pttKeyLabel(pttKey: string, mac: boolean = isMac): string {
  if (pttKey === "Fn") return "Fn";
  if (pttKey === "RightAlt") return mac ? "Right ⌥" : "Right Alt";
  return mac ? "Right ⌘" : "Right Ctrl";
}

/** How a stored shortcut is shown; an empty one means the push-to-talk key is used instead. */
export function formatShortcut(shortcut: string, pttKey?: string, mac: boolean = isMac): string {
  if (!shortcut) {
    if (pttKey !== undefined) return pttKeyLabel(pttKey, mac);
    return mac ? "Right ⌘" : "Right Ctrl";
  }
  let shown = shortcut.replace("CmdOrCtrl", mac ? "⌘" : "Ctrl");
  if (mac) shown = shown.replace("Cmd", "⌘").replace("Alt", "⌥");
  return shown.replaceAll("+", " ");
}

/** The parts of a key press a capture looks at. */
export interface CaptureKey {
  key: string;
  code: string;
  metaKey: boolean;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

export type CaptureOutcome =
  | { kind: "ignored" }
  | { kind: "no-modifier" }
  | { kind: "captured"; shortcut: string };

const MODIFIER_KEYS = new Set(["Control", "Shift", "Alt", "Meta"]);

/** What one key press does to a running capture. */
export function captureKeyPress(event: CaptureKey): CaptureOutcome {
  if (MODIFIER_KEYS.has(event.key)) return { kind: "ignored" };
  if (!event.metaKey && !event.ctrlKey && !event.altKey) return { kind: "no-modifier" };
  const name = keyNameFromCode(event.code);
  if (name === null) return { kind: "ignored" };
  const parts: string[] = [];
  if (event.metaKey) parts.push("Cmd");
  else if (event.ctrlKey) parts.push("Ctrl");
  if (event.shiftKey) parts.push("Shift");
  if (event.altKey) parts.push("Alt");
  parts.push(name);
  return { kind: "captured", shortcut: parts.join("+") };
}

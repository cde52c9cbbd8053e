import { describe, expect, test } from "vitest";
import { captureKeyPress, type CaptureKey, formatShortcut, keyNameFromCode, pttKeyLabel } from "./shortcuts";

describe("keyNameFromCode", () => {
  test.each([
    ["KeyA", "A"],
    ["KeyZ", "Z"],
    ["Digit0", "0"],
    ["Digit9", "9"],
    ["F1", "F1"],
    ["F12", "F12"],
    ["F24", "F24"],
    ["Space", "Space"],
    ["Tab", "Tab"],
    ["Enter", "Enter"],
    ["Escape", "Escape"],
    ["Backspace", "Backspace"],
    ["Delete", "Delete"],
    ["Home", "Home"],
    ["End", "End"],
    ["PageUp", "PageUp"],
    ["PageDown", "PageDown"],
    ["ArrowUp", "Up"],
    ["ArrowDown", "Down"],
    ["ArrowLeft", "Left"],
    ["ArrowRight", "Right"],
    ["Minus", "-"],
    ["Equal", "="],
    ["BracketLeft", "["],
    ["BracketRight", "]"],
    ["Backslash", "\\"],
    ["Semicolon", ";"],
    ["Quote", "'"],
    ["Comma", ","],
    ["Period", "."],
    ["Slash", "/"],
    ["Backquote", "`"],
  ])("%s is %s", (code, name) => {
    expect(keyNameFromCode(code)).toBe(name);
  });

  test.each(["NumpadAdd", "Numpad1", "F123", "KeyAB", "Digit10", "ShiftLeft", "ControlRight", "IntlBackslash", "", "constructor", "toString"])(
    "%s has no name",
    (code) => {
      expect(keyNameFromCode(code)).toBeNull();
    },
  );
});

describe("captureKeyPress", () => {
  const press = (code: string, key: string, mods: Partial<CaptureKey> = {}): CaptureKey => ({
    code,
    key,
    metaKey: false,
    ctrlKey: false,
    shiftKey: false,
    altKey: false,
    ...mods,
  });

  test.each<[string, CaptureKey, string]>([
    ["Command+Shift+K", press("KeyK", "K", { metaKey: true, shiftKey: true }), "Cmd+Shift+K"],
    ["Command+Control+K keeps Command only", press("KeyK", "k", { metaKey: true, ctrlKey: true }), "Cmd+K"],
    ["Control+F12", press("F12", "F12", { ctrlKey: true }), "Ctrl+F12"],
    ["Command+Semicolon", press("Semicolon", ";", { metaKey: true }), "Cmd+;"],
    ["Option alone is a modifier", press("KeyX", "≈", { altKey: true }), "Alt+X"],
    ["order Ctrl, Shift, Alt", press("F5", "F5", { ctrlKey: true, altKey: true, shiftKey: true }), "Ctrl+Shift+Alt+F5"],
    ["named by the physical key, not the character", press("KeyQ", "a", { ctrlKey: true }), "Ctrl+Q"],
  ])("%s", (_name, event, shortcut) => {
    expect(captureKeyPress(event)).toEqual({ kind: "captured", shortcut });
  });

  test.each([
    ["Shift+K", press("KeyK", "K", { shiftKey: true })],
    ["a bare key", press("KeyK", "k")],
    ["Shift with an unnamed key", press("NumpadAdd", "+", { shiftKey: true })],
  ])("%s is refused for want of a modifier", (_name, event) => {
    expect(captureKeyPress(event)).toEqual({ kind: "no-modifier" });
  });

  test.each([
    ["Command with keypad plus", press("NumpadAdd", "+", { metaKey: true })],
    ["Control pressed alone", press("ControlLeft", "Control", { ctrlKey: true })],
    ["Shift pressed alone", press("ShiftLeft", "Shift", { shiftKey: true })],
    ["Alt pressed alone", press("AltRight", "Alt", { altKey: true })],
    ["Meta pressed alone", press("MetaLeft", "Meta", { metaKey: true })],
  ])("%s is ignored", (_name, event) => {
    expect(captureKeyPress(event)).toEqual({ kind: "ignored" });
  });
});

describe("pttKeyLabel", () => {
  test.each([
    ["RightCtrl", "Right Ctrl", "Right ⌘"],
    ["RightAlt", "Right Alt", "Right ⌥"],
    ["Fn", "Fn", "Fn"],
    ["", "Right Ctrl", "Right ⌘"],
    ["fn", "Right Ctrl", "Right ⌘"],
  ])("%j shows %j, on macOS %j", (value, elsewhere, mac) => {
    expect(pttKeyLabel(value, false)).toBe(elsewhere);
    expect(pttKeyLabel(value, true)).toBe(mac);
  });
});

describe("formatShortcut", () => {
  test.each<[string, string | undefined, string, string]>([
    ["CmdOrCtrl+Shift+B", undefined, "Ctrl Shift B", "⌘ Shift B"],
    ["Cmd+Alt+K", undefined, "Cmd Alt K", "⌘ ⌥ K"],
    ["Ctrl+Shift+Alt+F5", "RightAlt", "Ctrl Shift Alt F5", "Ctrl Shift ⌥ F5"],
    // Only the first occurrence of each name is replaced.
    ["Cmd+Alt+Cmd+Alt", undefined, "Cmd Alt Cmd Alt", "⌘ ⌥ Cmd Alt"],
    ["", "RightAlt", "Right Alt", "Right ⌥"],
    ["", "Fn", "Fn", "Fn"],
    ["", "", "Right Ctrl", "Right ⌘"],
    ["", undefined, "Right Ctrl", "Right ⌘"],
  ])("%j with ptt key %j shows %j, on macOS %j", (shortcut, ptt, elsewhere, mac) => {
    expect(formatShortcut(shortcut, ptt, false)).toBe(elsewhere);
    expect(formatShortcut(shortcut, ptt, true)).toBe(mac);
  });
});

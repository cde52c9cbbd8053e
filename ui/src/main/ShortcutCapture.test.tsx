import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
vi.mock("../bridge", () => import("../test/bridgeMock"));
import { bridgeMock } from "../test/bridgeMock";
import { i18n } from "../i18n";
import { ShortcutCapture } from "./ShortcutCapture";
import { STEP_ANSWER_WAIT_MS } from "./answerWithin";
import { advance, emit, flush, renderMainWindow, savedSettings, SETTINGS } from "./testing";
import type { AppSettings } from "./types";

beforeEach(async () => {
  await i18n.changeLanguage("en");
});

const count = (cmd: string) => bridgeMock.callsOf(cmd).length;
const settle = () => act(async () => {});

async function startCapture(onCapture = vi.fn()) {
  const view = render(<ShortcutCapture shortcut="Ctrl+Shift+K" testId="capture" onCapture={onCapture} />);
  const box = screen.getByTestId("capture");
  box.focus();
  fireEvent.click(box);
  await settle();
  return { view, box, onCapture };
}

describe("ShortcutCapture", () => {
  test("shows the stored combination until a capture starts", async () => {
    render(<ShortcutCapture shortcut="CmdOrCtrl+Alt+K" testId="capture" onCapture={() => {}} />);
    expect(screen.getByTestId("capture")).toHaveTextContent("Ctrl Alt K");
    expect(count("pause_shortcut")).toBe(0);
  });

  test("a click pauses the core's shortcuts, then shows the recording hint", async () => {
    const { box } = await startCapture();
    expect(count("pause_shortcut")).toBe(1);
    expect(box).toHaveTextContent("Press shortcut keys...");
    expect(box).toHaveAttribute("data-capturing", "true");
  });

  test("Shift+K is refused with the no-modifier text and the capture goes on; Command+Shift+K is then taken", async () => {
    const { box, onCapture } = await startCapture();
    fireEvent.keyDown(box, { key: "K", code: "KeyK", shiftKey: true });
    await settle();
    expect(screen.getByRole("alert")).toHaveTextContent("Shortcut must include a modifier key (Cmd/Ctrl/Alt)");
    expect(box).toHaveAttribute("data-capturing", "true");
    expect(onCapture).not.toHaveBeenCalled();
    fireEvent.keyDown(box, { key: "K", code: "KeyK", shiftKey: true, metaKey: true });
    await settle();
    expect(onCapture).toHaveBeenCalledWith("Cmd+Shift+K");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(box).toHaveAttribute("data-capturing", "false");
    expect(count("resume_shortcut")).toBe(1);
  });

  test.each([
    ["Command+Control+K", { key: "k", code: "KeyK", metaKey: true, ctrlKey: true }, "Cmd+K"],
    ["Control+F12", { key: "F12", code: "F12", ctrlKey: true }, "Ctrl+F12"],
    ["Command+Semicolon", { key: ";", code: "Semicolon", metaKey: true }, "Cmd+;"],
  ])("%s captures %s", async (_name, key, shortcut) => {
    const { box, onCapture } = await startCapture();
    fireEvent.keyDown(box, key);
    await settle();
    expect(onCapture.mock.calls).toEqual([[shortcut]]);
  });

  test("a modifier alone, and Command with the keypad plus, are ignored and the capture goes on", async () => {
    const { box, onCapture } = await startCapture();
    expect(fireEvent.keyDown(box, { key: "Meta", code: "MetaLeft", metaKey: true })).toBe(false);
    expect(fireEvent.keyDown(box, { key: "+", code: "NumpadAdd", metaKey: true })).toBe(false);
    await settle();
    expect(onCapture).not.toHaveBeenCalled();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(box).toHaveAttribute("data-capturing", "true");
  });

  test("keys act as usual while not capturing", () => {
    const onCapture = vi.fn();
    render(<ShortcutCapture shortcut="" testId="capture" onCapture={onCapture} />);
    expect(fireEvent.keyDown(screen.getByTestId("capture"), { key: "k", code: "KeyK", ctrlKey: true })).toBe(true);
    expect(onCapture).not.toHaveBeenCalled();
  });

  test("the pause is taken once per capture and given back once, on blur", async () => {
    const { box } = await startCapture();
    fireEvent.click(box);
    await settle();
    expect(count("pause_shortcut")).toBe(1);
    fireEvent.blur(box);
    fireEvent.blur(box);
    await settle();
    expect(count("resume_shortcut")).toBe(1);
    expect(box).toHaveAttribute("data-capturing", "false");
    // A new capture takes it again.
    fireEvent.click(box);
    await settle();
    expect(count("pause_shortcut")).toBe(2);
  });

  test("removal while paused gives the shortcuts back", async () => {
    const { view } = await startCapture();
    view.unmount();
    await settle();
    expect(count("resume_shortcut")).toBe(1);
  });

  test("removal after a finished capture resumes nothing more", async () => {
    const { view, box } = await startCapture();
    fireEvent.keyDown(box, { key: "k", code: "KeyK", ctrlKey: true });
    await settle();
    view.unmount();
    await settle();
    expect(count("resume_shortcut")).toBe(1);
  });

  test("the shortcuts resume only after the capture's save has gone", async () => {
    let finishSave: () => void = () => {};
    const onCapture = vi.fn(() => new Promise<void>((resolve) => (finishSave = resolve)));
    const { box } = await startCapture(onCapture);
    fireEvent.keyDown(box, { key: "k", code: "KeyK", ctrlKey: true });
    await settle();
    expect(count("resume_shortcut")).toBe(0);
    await act(async () => finishSave());
    expect(count("resume_shortcut")).toBe(1);
    // A blur after the capture ended does not resume twice.
    fireEvent.blur(box);
    await settle();
    expect(count("resume_shortcut")).toBe(1);
  });
});

describe("the capture ends on every road by which the box loses the keyboard", () => {
  /** Makes the document report a visibility, as a hidden window or tab does, and announces it. */
  function setVisibility(state: DocumentVisibilityState) {
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
    document.dispatchEvent(new Event("visibilitychange"));
  }
  afterEach(() => {
    // Back to the document's own answer.
    delete (document as unknown as Record<string, unknown>).visibilityState;
  });

  // Only the events each road delivers: WebKitGTK gives the box a blur and no focusout when its
  // window loses the focus, which React's onBlur (a focusout listener) does not see.
  test.each<[string, (box: HTMLElement) => void]>([
    ["the box's own blur, with no focusout", (box) => box.dispatchEvent(new FocusEvent("blur"))],
    ["the window losing the focus", () => window.dispatchEvent(new FocusEvent("blur"))],
    ["the page hidden", () => setVisibility("hidden")],
    ["the page going away (pagehide)", () => window.dispatchEvent(new Event("pagehide"))],
    ["the page being unloaded (beforeunload)", () => window.dispatchEvent(new Event("beforeunload"))],
  ])("%s: resume_shortcut goes out at once and the box stops capturing", async (_road, lose) => {
    const { box } = await startCapture();
    act(() => lose(box));
    // Sent before anything else runs: a page that goes away has no later turn.
    expect(count("resume_shortcut")).toBe(1);
    await settle();
    expect(box).toHaveAttribute("data-capturing", "false");
    expect(box).toHaveTextContent("Ctrl Shift K");
    // Only once, however many roads follow.
    act(() => {
      window.dispatchEvent(new FocusEvent("blur"));
      box.dispatchEvent(new FocusEvent("blur"));
    });
    await settle();
    expect(count("resume_shortcut")).toBe(1);
  });

  test("the page shown again, or a window blur with no capture, resumes nothing", async () => {
    const idle = render(<ShortcutCapture shortcut="" testId="capture" onCapture={() => {}} />);
    act(() => {
      setVisibility("visible");
      window.dispatchEvent(new FocusEvent("blur"));
      window.dispatchEvent(new Event("pagehide"));
    });
    await settle();
    expect(count("resume_shortcut")).toBe(0);
    idle.unmount();
    const { box } = await startCapture();
    act(() => setVisibility("visible"));
    await settle();
    expect(box).toHaveAttribute("data-capturing", "true");
    expect(count("resume_shortcut")).toBe(0);
  });
});

describe("each capture's pause pairs with its own resume", () => {
  /** The pauses and resumes sent so far, in order. */
  const pauses = () =>
    bridgeMock.calls.map((c) => c.cmd).filter((cmd) => cmd === "pause_shortcut" || cmd === "resume_shortcut");

  test("a blur while the pause is in flight gives it back after the pause answers, and the box does not capture", async () => {
    let answerPause: () => void = () => {};
    bridgeMock.answer("pause_shortcut", () => new Promise((resolve) => (answerPause = () => resolve(null))));
    const { box } = await startCapture();
    fireEvent.blur(box);
    await settle();
    expect(pauses()).toEqual(["pause_shortcut"]);
    await act(async () => answerPause());
    expect(pauses()).toEqual(["pause_shortcut", "resume_shortcut"]);
    expect(box).toHaveAttribute("data-capturing", "false");
    expect(box).toHaveTextContent("Ctrl Shift K");
    // A later click is a new capture, with a pause of its own.
    bridgeMock.answer("pause_shortcut", null);
    box.focus();
    fireEvent.click(box);
    await settle();
    expect(pauses()).toEqual(["pause_shortcut", "resume_shortcut", "pause_shortcut"]);
    expect(box).toHaveAttribute("data-capturing", "true");
  });

  test.each([
    ["the same box", (first: HTMLElement) => first],
    ["the other box", () => screen.getByTestId("other")],
  ])("a capture in %s started before the last capture's save has gone waits for that capture's resume", async (_name, next) => {
    let finishSave: () => void = () => {};
    const onCapture = vi.fn(() => new Promise<void>((resolve) => (finishSave = resolve)));
    render(<ShortcutCapture shortcut="" testId="other" onCapture={() => {}} />);
    const { box } = await startCapture(onCapture);
    fireEvent.keyDown(box, { key: "k", code: "KeyK", ctrlKey: true });
    await settle();
    const second = next(box);
    second.focus();
    fireEvent.click(second);
    await settle();
    expect(pauses()).toEqual(["pause_shortcut"]);
    expect(second).toHaveAttribute("data-capturing", "false");
    await act(async () => finishSave());
    expect(pauses()).toEqual(["pause_shortcut", "resume_shortcut", "pause_shortcut"]);
    expect(second).toHaveAttribute("data-capturing", "true");
    fireEvent.blur(second);
    await settle();
    expect(pauses()).toEqual(["pause_shortcut", "resume_shortcut", "pause_shortcut", "resume_shortcut"]);
  });
});

describe("capture in the settings view", () => {
  // Testing Library's async wrapper waits on a real zero-delay timeout, so fake time has to move on
  // by itself here.
  beforeEach(() => vi.useFakeTimers({ shouldAdvanceTime: true }));
  afterEach(() => vi.useRealTimers());
  test("Custom starts a capture; a second click while capturing changes nothing", async () => {
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    await renderMainWindow();
    await emit("tray-menu", "settings");
    const box = screen.getByTestId("shortcut-capture");
    await user.click(screen.getByTestId("shortcut-custom"));
    await flush();
    expect(box).toHaveFocus();
    expect(box).toHaveAttribute("data-capturing", "true");
    await user.click(screen.getByTestId("shortcut-custom"));
    await flush();
    expect(box).toHaveAttribute("data-capturing", "true");
    expect(count("pause_shortcut")).toBe(1);
    expect(count("resume_shortcut")).toBe(0);
    await user.keyboard("{Control>}{Shift>}k{/Shift}{/Control}");
    await flush();
    expect(savedSettings()).toEqual([{ ...SETTINGS, shortcut: "Ctrl+Shift+K" }]);
    expect(bridgeMock.calls.map((c) => c.cmd).slice(-3)).toEqual(["get_settings", "save_settings", "resume_shortcut"]);
    expect(box).toHaveTextContent("Ctrl Shift K");
  });

  test("a web-window capture saves web_shortcut", async () => {
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    await renderMainWindow();
    await emit("tray-menu", "settings");
    await user.click(screen.getByTestId("web-shortcut-capture"));
    await flush();
    await user.keyboard("{Alt>}x{/Alt}");
    await flush();
    expect(savedSettings()).toEqual([{ ...SETTINGS, web_shortcut: "Alt+X" }]);
  });

  test("leaving the view during a capture gives the shortcuts back", async () => {
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    await renderMainWindow();
    await emit("tray-menu", "settings");
    await user.click(screen.getByTestId("shortcut-capture"));
    await flush();
    expect(count("pause_shortcut")).toBe(1);
    await emit("tray-menu", "history");
    expect(count("resume_shortcut")).toBe(1);
  });
});

describe("a pause, resume or save without an answer holds the steps after it only for a while", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(async () => {
    // The page's steps form one order for every box: the resume of the box removed here must be
    // done, answered or given up, before the next test's steps join that order.
    cleanup();
    await advance(STEP_ANSWER_WAIT_MS);
    vi.useRealTimers();
  });

  const ORDERED = ["pause_shortcut", "resume_shortcut", "get_settings", "save_settings"];
  /** The ordered steps sent since `from` (a count of calls). */
  const stepsSince = (from: number) =>
    bridgeMock.calls
      .slice(from)
      .map((c) => c.cmd)
      .filter((cmd) => ORDERED.includes(cmd));
  const never = () => new Promise(() => {});

  type Row = {
    name: string;
    unanswered: string;
    act: (user: { box: HTMLElement }) => Promise<void>;
    before: string[];
    after: string[];
  };
  const click = async (box: HTMLElement) => {
    box.focus();
    fireEvent.click(box);
    await flush();
  };
  const blur = async (box: HTMLElement) => {
    act(() => box.blur());
    await flush();
  };
  const captureCtrlK = async (box: HTMLElement) => {
    await click(box);
    fireEvent.keyDown(box, { key: "k", code: "KeyK", ctrlKey: true });
    await flush();
  };

  test.each<Row>([
    {
      name: "a pause holds the resume of its capture",
      unanswered: "pause_shortcut",
      act: async ({ box }) => {
        await click(box);
        await blur(box);
      },
      before: ["pause_shortcut"],
      after: ["pause_shortcut", "resume_shortcut"],
    },
    {
      name: "a resume holds the next capture's pause",
      unanswered: "resume_shortcut",
      act: async ({ box }) => {
        await click(box);
        await blur(box);
        await click(box);
      },
      before: ["pause_shortcut", "resume_shortcut"],
      after: ["pause_shortcut", "resume_shortcut", "pause_shortcut"],
    },
    {
      name: "a save holds the resume of the capture it stores",
      unanswered: "save_settings",
      act: async ({ box }) => captureCtrlK(box),
      before: ["pause_shortcut", "get_settings", "save_settings"],
      after: ["pause_shortcut", "get_settings", "save_settings", "resume_shortcut"],
    },
    {
      name: "a save holds the next save",
      unanswered: "save_settings",
      act: async () => {
        fireEvent.click(screen.getByTestId("sound-enabled"));
        await flush();
        fireEvent.click(screen.getByTestId("direct-typing"));
        await flush();
      },
      before: ["get_settings", "save_settings"],
      after: ["get_settings", "save_settings", "get_settings", "save_settings"],
    },
  ])("$name until STEP_ANSWER_WAIT_MS have passed", async ({ unanswered, act: run, before, after }) => {
    await renderMainWindow();
    await emit("tray-menu", "settings");
    const from = bridgeMock.calls.length;
    bridgeMock.answer(unanswered, never);
    const box = screen.getByTestId("shortcut-capture");
    await run({ box });
    expect(stepsSince(from)).toEqual(before);
    await advance(STEP_ANSWER_WAIT_MS - 1);
    expect(stepsSince(from)).toEqual(before);
    await advance(1);
    expect(stepsSince(from)).toEqual(after);
  });

  // The core answers in call order: a save sent before its read has answered would land no sooner,
  // and without the read it would carry the page's start-up copy of the core-owned keys.
  test("a save's read holds the save and the resume until it answers, however long that takes", async () => {
    await renderMainWindow();
    await emit("tray-menu", "settings");
    const from = bridgeMock.calls.length;
    let answerRead: (s: AppSettings) => void = () => {};
    bridgeMock.answer("get_settings", () => new Promise((resolve) => (answerRead = resolve)));
    await captureCtrlK(screen.getByTestId("shortcut-capture"));
    await advance(10 * STEP_ANSWER_WAIT_MS);
    expect(stepsSince(from)).toEqual(["pause_shortcut", "get_settings"]);
    const dragged = { ...SETTINGS, overlay_rx: 0.25, overlay_ry: 0.75 };
    await act(async () => answerRead(dragged));
    await flush();
    expect(stepsSince(from)).toEqual(["pause_shortcut", "get_settings", "save_settings", "resume_shortcut"]);
    expect(savedSettings()).toEqual([{ ...dragged, shortcut: "Ctrl+K" }]);
  });

  test("a capture whose pause has not answered starts once the wait is over", async () => {
    await renderMainWindow();
    await emit("tray-menu", "settings");
    bridgeMock.answer("pause_shortcut", never);
    const box = screen.getByTestId("shortcut-capture");
    await click(box);
    expect(box).toHaveAttribute("data-capturing", "false");
    await advance(STEP_ANSWER_WAIT_MS);
    expect(box).toHaveAttribute("data-capturing", "true");
    await blur(box);
    expect(count("resume_shortcut")).toBe(1);
  });
});

import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
vi.mock("../bridge", () => import("../test/bridgeMock"));
import { bridgeMock, OP_CLIPBOARD_WRITE_TEXT } from "../test/bridgeMock";
import { i18n } from "../i18n";
import { formatTimestamp } from "./format";
import { RELEASE_NOTES } from "./releaseNotes";
import { advance, emit, entry, flush, renderMainWindow, SETTINGS } from "./testing";
import type { HistoryEntry } from "./types";

beforeEach(async () => {
  vi.useFakeTimers();
  await i18n.changeLanguage("en");
});
afterEach(() => {
  vi.useRealTimers();
});

const count = (cmd: string) => bridgeMock.callsOf(cmd).length;
const cards = () => screen.queryAllByTestId("history-entry");
const card = (id: number) => screen.getAllByTestId("history-entry").find((c) => c.dataset.entryId === String(id))!;

describe("list", () => {
  test("shows only the newest 100 of 150, in the order received, and marks how many it drew", async () => {
    const history = Array.from({ length: 150 }, (_, i) => entry(150 - i));
    await renderMainWindow({ history });
    expect(cards()).toHaveLength(100);
    expect(cards()[0].dataset.entryId).toBe("150");
    expect(cards()[99].dataset.entryId).toBe("51");
    expect(document.documentElement.dataset.historyDrawn).toBe("100");
  });

  test.each([
    ["exactly 100 characters show in full", "a".repeat(100), "a".repeat(100)],
    ["101 characters show 100 and an ellipsis", "b".repeat(101), `${"b".repeat(100)}...`],
    ["100 wide characters are 100 code units", "字".repeat(100), "字".repeat(100)],
    ["a character outside the BMP counts twice", `${"c".repeat(98)}😀d`, `${"c".repeat(98)}😀...`],
  ])("%s", async (_name, text, shown) => {
    await renderMainWindow({ history: [entry(1, { text })] });
    expect(within(card(1)).getByTestId("history-text").textContent).toBe(shown);
  });

  test("a click expands a long entry and a second click collapses it", async () => {
    const text = "x".repeat(150);
    await renderMainWindow({ history: [entry(1, { text }), entry(2, { text })] });
    const body = within(card(1)).getByTestId("history-text");
    fireEvent.click(body);
    expect(body.textContent).toBe(text);
    expect(within(card(2)).getByTestId("history-text").textContent).toHaveLength(103);
    fireEvent.click(within(card(2)).getByTestId("history-text"));
    expect(body.textContent).toHaveLength(103);
    fireEvent.click(within(card(2)).getByTestId("history-text"));
    expect(within(card(2)).getByTestId("history-text").textContent).toHaveLength(103);
  });

  test("an error entry shows its text without the brackets, in red, with Delete and Retry but no Copy", async () => {
    await renderMainWindow({ history: [entry(1, { text: "[Error: timeout]", audio_path: "/a.wav" })] });
    const c = card(1);
    expect(within(c).getByTestId("history-text").textContent).toBe("Error: timeout");
    expect(within(c).getByTestId("history-text")).toHaveStyle({ color: "#ff453a" });
    expect(within(c).queryByRole("button", { name: "Copy" })).toBeNull();
    expect(within(c).getByRole("button", { name: "Retry" })).toBeInTheDocument();
    expect(within(c).getByRole("button", { name: "Delete" })).toBeInTheDocument();
  });

  test("Retry is offered only for an entry with a recording", async () => {
    await renderMainWindow({ history: [entry(1), entry(2, { audio_path: "/rec.wav" })] });
    expect(within(card(1)).queryByRole("button", { name: "Retry" })).toBeNull();
    expect(within(card(2)).getByRole("button", { name: "Retry" })).toHaveAttribute("title", "Retry");
  });

  test.each<[number | null, string | null]>([
    [59_499, "59s"],
    [59_500, "1m0s"],
    [0, null],
    [null, null],
  ])("duration %s shows badge %s", async (duration_ms, badge) => {
    await renderMainWindow({ history: [entry(1, { duration_ms })] });
    const shown = within(card(1)).queryByTestId("history-duration");
    if (badge === null) expect(shown).toBeNull();
    else expect(shown).toHaveTextContent(badge);
  });

  test("the time stamp shows the time alone today and with the date on other days", async () => {
    vi.setSystemTime(new Date(2026, 5, 10, 18, 0));
    const today = new Date(2026, 5, 10, 9, 5).getTime() / 1000;
    const before = new Date(2026, 5, 2, 9, 5).getTime() / 1000;
    await renderMainWindow({ history: [entry(1, { timestamp: today }), entry(2, { timestamp: before })] });
    const todayText = within(card(1)).getByTestId("history-time").textContent!;
    const beforeText = within(card(2)).getByTestId("history-time").textContent!;
    expect(beforeText.endsWith(` ${todayText}`)).toBe(true);
    expect(beforeText).toMatch(/2/);
    expect(todayText).toMatch(/09.05/);
  });

  test.each([
    ["", "RightAlt", "Hold Right Alt to start recording, release to stop"],
    ["", "", "Hold Right Ctrl to start recording, release to stop"],
    ["CmdOrCtrl+Shift+Space", "RightAlt", "Hold Ctrl Shift Space to start recording, release to stop"],
    ["Ctrl+<&>", "RightCtrl", "Hold Ctrl <&> to start recording, release to stop"],
  ])("an empty history shows the hint for shortcut %j and key %j", async (shortcut, ptt_key, hint) => {
    await renderMainWindow({ settings: { ...SETTINGS, shortcut, ptt_key } });
    const empty = screen.getByTestId("history-empty");
    expect(empty).toHaveTextContent("No transcription history");
    expect(empty).toHaveTextContent(hint);
    expect(screen.queryByTestId("history-clear")).toBeNull();
    expect(document.documentElement.dataset.historyDrawn).toBe("0");
  });
});

describe("time stamps follow the calendar", () => {
  const at = (day: number, hour: number, minute: number) => new Date(2026, 5, day, hour, minute);
  const seconds = (d: Date) => d.getTime() / 1000;
  const shownTime = (id: number) => within(card(id)).getByTestId("history-time").textContent;
  // What the card should read on the day of `now`: the time alone on the entry's own day.
  const expected = (d: Date, now: Date) => formatTimestamp(seconds(d), now);
  const LATE = at(10, 23, 10);

  test("an entry from 23:10 gains its date at local midnight, and so does the next day's at the next", async () => {
    vi.setSystemTime(at(10, 23, 15));
    await renderMainWindow({ history: [entry(1, { timestamp: seconds(LATE) })] });
    expect(shownTime(1)).toBe(expected(LATE, LATE));
    await advance(at(10, 23, 59).getTime() + 59_999 - Date.now());
    expect(shownTime(1)).toBe(expected(LATE, LATE));
    await advance(1);
    expect(shownTime(1)).toBe(expected(LATE, at(11, 0, 0)));
    expect(shownTime(1)).not.toBe(expected(LATE, LATE));
    // The next day's entry keeps the time alone until the midnight after.
    const early = at(11, 0, 30);
    await advance(at(11, 0, 31).getTime() - Date.now());
    bridgeMock.answer("get_history", [entry(2, { timestamp: seconds(early) }), entry(1, { timestamp: seconds(LATE) })]);
    await emit("history-updated", null);
    expect(shownTime(2)).toBe(expected(early, early));
    await advance(at(12, 0, 0).getTime() - Date.now());
    expect(shownTime(2)).toBe(expected(early, at(12, 0, 0)));
  });

  test.each<[string, () => void]>([
    ["is shown again", () => document.dispatchEvent(new Event("visibilitychange"))],
    ["takes the focus", () => window.dispatchEvent(new Event("focus"))],
  ])("after a night without timers (a suspended machine), the date shows once the window %s", async (_name, wake) => {
    vi.setSystemTime(at(10, 23, 15));
    await renderMainWindow({ history: [entry(1, { timestamp: seconds(LATE) })] });
    // The clock jumps; a pending timer keeps its own distance from the new time and does not run.
    vi.setSystemTime(at(11, 8, 0));
    await flush();
    await act(async () => wake());
    expect(shownTime(1)).toBe(expected(LATE, at(11, 8, 0)));
  });

  test("coming back from the settings on the next day shows the date", async () => {
    vi.setSystemTime(at(10, 23, 15));
    await renderMainWindow({ history: [entry(1, { timestamp: seconds(LATE) })] });
    await emit("tray-menu", "settings");
    vi.setSystemTime(at(11, 8, 0));
    await emit("tray-menu", "history");
    expect(shownTime(1)).toBe(expected(LATE, at(11, 8, 0)));
  });
});

describe("actions", () => {
  test("Copy writes through the clipboard and marks the button for 1.5 s", async () => {
    await renderMainWindow({ history: [entry(1, { text: "hello" })] });
    const copy = within(card(1)).getByRole("button", { name: "Copy" });
    fireEvent.click(copy);
    await flush();
    expect(bridgeMock.callsOf(OP_CLIPBOARD_WRITE_TEXT)).toEqual([{ text: "hello" }]);
    expect(copy).toHaveAttribute("aria-pressed", "true");
    await advance(1499);
    expect(copy).toHaveAttribute("aria-pressed", "true");
    await advance(1);
    expect(copy).toHaveAttribute("aria-pressed", "false");
  });

  test.each([
    ["another entry", 2],
    ["the same entry", 1],
  ])("a copy of %s within 1.5 s is marked for its own full 1.5 s", async (_name, second) => {
    await renderMainWindow({ history: [entry(1), entry(2)] });
    const copyOf = (id: number) => within(card(id)).getByRole("button", { name: "Copy" });
    fireEvent.click(copyOf(1));
    await flush();
    await advance(1000);
    fireEvent.click(copyOf(second));
    await flush();
    expect(copyOf(second)).toHaveAttribute("aria-pressed", "true");
    if (second !== 1) expect(copyOf(1)).toHaveAttribute("aria-pressed", "false");
    await advance(1499);
    expect(copyOf(second)).toHaveAttribute("aria-pressed", "true");
    await advance(1);
    expect(copyOf(second)).toHaveAttribute("aria-pressed", "false");
  });

  test("a failed clipboard write leaves the mark off", async () => {
    await renderMainWindow({ history: [entry(1)] });
    bridgeMock.fail(OP_CLIPBOARD_WRITE_TEXT);
    fireEvent.click(within(card(1)).getByRole("button", { name: "Copy" }));
    await flush();
    expect(within(card(1)).getByRole("button", { name: "Copy" })).toHaveAttribute("aria-pressed", "false");
  });

  test("Retry turns its icon while running, then reads the history again", async () => {
    await renderMainWindow({ history: [entry(7, { audio_path: "/rec.wav" })] });
    let finish: (text: string) => void = () => {};
    bridgeMock.answer("retry_transcription", () => new Promise((resolve) => (finish = resolve)));
    fireEvent.click(within(card(7)).getByRole("button", { name: "Retry" }));
    await flush();
    expect(bridgeMock.callsOf("retry_transcription")).toEqual([{ id: 7 }]);
    expect(within(card(7)).getByTestId("retry-spinner")).toBeInTheDocument();
    // A history-updated meanwhile replaces the list; the retry's own read replaces it again.
    bridgeMock.answer("get_history", [entry(7, { text: "from the event", audio_path: "/rec.wav" })]);
    await emit("history-updated", null);
    expect(within(card(7)).getByTestId("history-text")).toHaveTextContent("from the event");
    bridgeMock.answer("get_history", [entry(7, { text: "retried", audio_path: "/rec.wav" })]);
    await act(async () => finish("retried"));
    await flush();
    expect(within(card(7)).getByTestId("history-text")).toHaveTextContent("retried");
    expect(within(card(7)).queryByTestId("retry-spinner")).toBeNull();
    expect(count("get_history")).toBe(3);
  });

  describe("Retries side by side", () => {
    const history = [entry(7, { audio_path: "/a.wav" }), entry(8, { audio_path: "/b.wav" })];
    const spinning = (id: number) => within(card(id)).queryByTestId("retry-spinner") !== null;
    const retry = async (id: number) => {
      fireEvent.click(within(card(id)).getByRole("button", { name: "Retry" }));
      await flush();
    };
    /** Answers each retry_transcription when the test says so, by the entry it was sent for. */
    function heldRetries() {
      const finish = new Map<number, Array<(text: string) => void>>();
      bridgeMock.answer(
        "retry_transcription",
        ({ id }: { id: number }) => new Promise((resolve) => finish.set(id, [...(finish.get(id) ?? []), resolve])),
      );
      return async (id: number) => {
        await act(async () => finish.get(id)!.shift()!(`retried ${id}`));
        await flush();
      };
    }

    test.each([
      ["the first started answers first", [7, 8]],
      ["the last started answers first", [8, 7]],
    ])("each turns its own icon until its own answer: %s", async (_name, answerOrder) => {
      await renderMainWindow({ history });
      const answer = heldRetries();
      await retry(7);
      await retry(8);
      expect([spinning(7), spinning(8)]).toEqual([true, true]);
      const [first, second] = answerOrder;
      await answer(first);
      expect(spinning(first)).toBe(false);
      expect(spinning(second)).toBe(true);
      expect(within(card(second)).getByRole("button", { name: "Retry" })).toHaveAttribute("aria-busy", "true");
      await answer(second);
      expect([spinning(7), spinning(8)]).toEqual([false, false]);
    });

    test("a click on an entry whose Retry runs starts none; once answered, it starts one again", async () => {
      await renderMainWindow({ history });
      const answer = heldRetries();
      await retry(7);
      await retry(8);
      await answer(8);
      await retry(7);
      expect(bridgeMock.callsOf("retry_transcription")).toEqual([{ id: 7 }, { id: 8 }]);
      expect(spinning(7)).toBe(true);
      await answer(7);
      await retry(7);
      expect(bridgeMock.callsOf("retry_transcription")).toEqual([{ id: 7 }, { id: 8 }, { id: 7 }]);
      expect(spinning(7)).toBe(true);
    });
  });

  test("a failed retry goes to the console and does not read the history", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    await renderMainWindow({ history: [entry(7, { audio_path: "/rec.wav" })] });
    bridgeMock.fail("retry_transcription", "No recording");
    fireEvent.click(within(card(7)).getByRole("button", { name: "Retry" }));
    await flush();
    expect(log).toHaveBeenCalledWith("Retry failed:", "No recording");
    expect(count("get_history")).toBe(1);
    expect(within(card(7)).queryByTestId("retry-spinner")).toBeNull();
  });

  test("Delete removes the entry; after the last one the Clear button goes and the empty text comes", async () => {
    await renderMainWindow({ history: [entry(1), entry(2)] });
    fireEvent.click(within(card(1)).getByRole("button", { name: "Delete" }));
    await flush();
    expect(bridgeMock.callsOf("delete_history_entry")).toEqual([{ id: 1 }]);
    expect(cards().map((c) => c.dataset.entryId)).toEqual(["2"]);
    expect(screen.getByTestId("history-clear")).toBeInTheDocument();
    fireEvent.click(within(card(2)).getByRole("button", { name: "Delete" }));
    await flush();
    expect(cards()).toHaveLength(0);
    expect(screen.queryByTestId("history-clear")).toBeNull();
    expect(screen.getByTestId("history-empty")).toBeInTheDocument();
  });

  test("a failed delete keeps the entry", async () => {
    await renderMainWindow({ history: [entry(1)] });
    bridgeMock.fail("delete_history_entry");
    fireEvent.click(within(card(1)).getByRole("button", { name: "Delete" }));
    await flush();
    expect(cards()).toHaveLength(1);
  });

  test("Clear takes two steps and disarms at once", async () => {
    const history: HistoryEntry[] = [entry(1), entry(2)];
    await renderMainWindow({ history });
    fireEvent.click(screen.getByTestId("history-clear"));
    fireEvent.click(screen.getByTestId("history-clear-cancel"));
    expect(count("clear_history")).toBe(0);
    fireEvent.click(screen.getByTestId("history-clear"));
    expect(screen.getByTestId("history-clear-confirm")).toHaveTextContent("Confirm Clear");
    let finish: () => void = () => {};
    bridgeMock.answer("clear_history", () => new Promise<void>((resolve) => (finish = resolve)));
    fireEvent.click(screen.getByTestId("history-clear-confirm"));
    expect(screen.getByTestId("history-clear")).toBeInTheDocument();
    expect(cards()).toHaveLength(2);
    await act(async () => finish());
    await flush();
    expect(cards()).toHaveLength(0);
  });

  test("a failed Clear keeps the entries", async () => {
    await renderMainWindow({ history: [entry(1)] });
    bridgeMock.fail("clear_history");
    fireEvent.click(screen.getByTestId("history-clear"));
    fireEvent.click(screen.getByTestId("history-clear-confirm"));
    await flush();
    expect(cards()).toHaveLength(1);
    expect(screen.getByTestId("history-clear")).toBeInTheDocument();
  });

  test("the expanded entry stays expanded across a view switch", async () => {
    await renderMainWindow({ history: [entry(1, { text: "y".repeat(120) })] });
    fireEvent.click(within(card(1)).getByTestId("history-text"));
    fireEvent.click(screen.getByTestId("open-settings"));
    await emit("tray-menu", "history");
    expect(within(card(1)).getByTestId("history-text").textContent).toHaveLength(120);
  });
});

describe("about view", () => {
  test("shows the version, the outside link and the 19 release notes", async () => {
    await renderMainWindow();
    await emit("tray-menu", "about");
    expect(screen.getByTestId("about-version")).toHaveTextContent("Version 0.3.9");
    expect(screen.getByTestId("about-view")).toHaveTextContent("Last modified: v0.3.9");
    const link = screen.getByTestId("about-upstream-link");
    expect(link).toHaveTextContent("Tarnovel");
    expect(link).toHaveAttribute("target", "_blank");
    expect(link.getAttribute("rel")?.split(" ").sort()).toEqual(["noopener", "noreferrer"]);
    const notes = screen.getAllByTestId("release-note");
    expect(notes).toHaveLength(19);
    const versions = RELEASE_NOTES.slice(0, 18).map((n) => n.title.split(" · ")[0]);
    expect(versions).toEqual(
      ["0.2.4", "0.2.3", "0.2.2", "0.2.1", "0.2.0", "0.1.42", "0.1.41", "0.1.40", "0.1.39", "0.1.38", "0.1.37", "0.1.36", "0.1.35", "0.1.34", "0.1.32", "0.1.31", "0.1.30", "0.1.27"].map(
        (v) => `v${v}`,
      ),
    );
    expect(RELEASE_NOTES[18].title.startsWith("v")).toBe(false);
    fireEvent.click(screen.getByTestId("about-done"));
    expect(screen.getByTestId("history-view")).toBeInTheDocument();
  });
});

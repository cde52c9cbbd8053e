import { describe, expect, test, vi } from "vitest";
vi.mock("../bridge", () => import("../test/bridgeMock"));
import { bridgeMock } from "../test/bridgeMock";
import { STEP_ANSWER_WAIT_MS } from "./answerWithin";
import { createSettingsSaver, SETTINGS_FALLBACK } from "./settings";
import type { AppSettings } from "./types";

const copy: AppSettings = {
  ...SETTINGS_FALLBACK,
  overlay_rx: null,
  overlay_ry: null,
  launch_at_login: false,
  web_window_url: null,
  server_region: "global",
};

const stored: AppSettings = {
  ...copy,
  language: "en-us",
  overlay_rx: 0.25,
  overlay_ry: 0.75,
  launch_at_login: true,
  web_window_url: "https://chat.example/",
  server_region: "default",
};

const saved = () => bridgeMock.callsOf("save_settings").map((args) => args?.settings as AppSettings);

describe("createSettingsSaver", () => {
  test("takes only the core-owned keys from a fresh read", async () => {
    bridgeMock.answer("get_settings", stored);
    await createSettingsSaver()({ ...copy, sound_enabled: true });
    expect(saved()).toEqual([
      {
        ...copy,
        sound_enabled: true,
        overlay_rx: 0.25,
        overlay_ry: 0.75,
        launch_at_login: true,
        web_window_url: "https://chat.example/",
      },
    ]);
  });

  test("a read that answers long after STEP_ANSWER_WAIT_MS still gives the save the core-owned keys it stored meanwhile", async () => {
    vi.useFakeTimers();
    try {
      let answerRead: (s: AppSettings) => void = () => {};
      bridgeMock.answer("get_settings", () => new Promise((resolve) => (answerRead = resolve)));
      const done = createSettingsSaver()({ ...copy, sound_enabled: true });
      await vi.advanceTimersByTimeAsync(10 * STEP_ANSWER_WAIT_MS);
      expect(saved()).toEqual([]);
      answerRead(stored);
      await done;
      expect(saved()).toEqual([
        {
          ...copy,
          sound_enabled: true,
          overlay_rx: 0.25,
          overlay_ry: 0.75,
          launch_at_login: true,
          web_window_url: "https://chat.example/",
        },
      ]);
    } finally {
      vi.useRealTimers();
    }
  });

  test("sends the copy as it is when the read fails", async () => {
    bridgeMock.fail("get_settings");
    await createSettingsSaver()(copy);
    expect(saved()).toEqual([copy]);
  });

  test.each([
    ["read", () => bridgeMock.answer("get_settings", stored)],
    ["failed read", () => bridgeMock.fail("get_settings")],
  ])("after a %s, the languages come from the latest copy when the save goes, the rest from the record", async (_name, answerRead) => {
    answerRead();
    let latest: AppSettings = copy;
    const save = createSettingsSaver(() => latest);
    const queued = save({ ...copy, sound_enabled: true });
    latest = { ...copy, language: "zh-hk", ui_language: "fr", sound_enabled: false, web_url: "later" };
    await queued;
    expect(saved()).toHaveLength(1);
    expect(saved()[0]).toMatchObject({ language: "zh-hk", ui_language: "fr", sound_enabled: true, web_url: copy.web_url });
  });

  test("a failed save does not stop the next one", async () => {
    bridgeMock.answer("get_settings", stored);
    bridgeMock.fail("save_settings");
    const save = createSettingsSaver();
    await save(copy);
    await save({ ...copy, web_url: "x" });
    expect(bridgeMock.callsOf("save_settings")).toHaveLength(2);
  });

  test("saves run one after another in call order, each after its own read", async () => {
    // The first read answers last: the later saves still wait for it.
    let releaseFirst: () => void = () => {};
    let reads = 0;
    bridgeMock.answer("get_settings", () => {
      reads += 1;
      if (reads === 1) return new Promise((resolve) => (releaseFirst = () => resolve(stored)));
      return stored;
    });
    const save = createSettingsSaver();
    const all = Promise.all(["h", "ht", "htt"].map((web_url) => save({ ...copy, web_url })));
    await Promise.resolve();
    expect(bridgeMock.callsOf("save_settings")).toHaveLength(0);
    releaseFirst();
    await all;
    expect(saved().map((s) => s.web_url)).toEqual(["h", "ht", "htt"]);
    expect(bridgeMock.calls.map((c) => c.cmd)).toEqual([
      "get_settings",
      "save_settings",
      "get_settings",
      "save_settings",
      "get_settings",
      "save_settings",
    ]);
  });
});

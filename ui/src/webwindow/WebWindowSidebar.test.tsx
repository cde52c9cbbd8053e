import { act, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

vi.mock("../bridge", () => import("../test/bridgeMock"));

import { bridgeMock } from "../test/bridgeMock";
import { WebWindowSidebar } from "./WebWindowSidebar";

const SERVICES = [
  { name: "ChatBot", url: "https://chat.example/", logo: "/assets/chat.png" },
  { name: "智谱", url: "https://zhipu.example/", logo: "" },
];

const resizes = () => bridgeMock.callsOf("resize_content_webview");

async function mount() {
  const view = render(<WebWindowSidebar />);
  await act(() => Promise.resolve());
  return view;
}

beforeEach(() => {
  bridgeMock.answer("get_ai_services", SERVICES);
});

describe("content webview sizing", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  test("sends the page size and the sidebar width at mount and on every window resize", async () => {
    await mount();
    expect(resizes()).toEqual([{ width: window.innerWidth, height: window.innerHeight, sidebarWidth: 200 }]);
    vi.stubGlobal("innerWidth", 900);
    vi.stubGlobal("innerHeight", 600);
    fireEvent(window, new Event("resize"));
    expect(resizes().at(-1)).toEqual({ width: 900, height: 600, sidebarWidth: 200 });
  });

  test("follows a collapse and an expand 250 ms later", async () => {
    await mount();
    const toggle = screen.getByTestId("sidebar-toggle");
    fireEvent.click(toggle);
    expect(screen.getByTestId("web-window-sidebar")).toHaveStyle({ width: "52px" });
    await act(() => vi.advanceTimersByTimeAsync(249));
    expect(resizes()).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(resizes().at(-1)).toMatchObject({ sidebarWidth: 52 });
    fireEvent.click(toggle);
    await act(() => vi.advanceTimersByTimeAsync(250));
    expect(resizes().map((r) => r!.sidebarWidth)).toEqual([200, 52, 200]);
  });

  test("a failing resize is ignored and unmounting stops listening and cancels the pending resize", async () => {
    bridgeMock.fail("resize_content_webview");
    const view = await mount();
    fireEvent.click(screen.getByTestId("sidebar-toggle"));
    view.unmount();
    fireEvent(window, new Event("resize"));
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(resizes()).toHaveLength(1);
  });
});

describe("service buttons", () => {
  test("one per service in order: the logo, or a letter square, then the name", async () => {
    await mount();
    const buttons = screen.getAllByTestId("ai-service");
    expect(buttons.map((b) => b.textContent)).toEqual(["ChatBot", "智智谱"]);
    expect(buttons[0].querySelector("img")).toHaveAttribute("src", "/assets/chat.png");
    expect(within(buttons[1]).getByTestId("ai-service-initial")).toHaveTextContent("智");
    expect(screen.getByRole("heading")).toHaveTextContent("AI 助手");
    expect(screen.getByTestId("sidebar-toggle")).toHaveAttribute("title", "收起");
    expect(screen.getByTestId("sidebar-toggle")).toHaveTextContent("✕");
  });

  test("collapsed, the title hides and the names become tool tips", async () => {
    await mount();
    await userEvent.click(screen.getByTestId("sidebar-toggle"));
    expect(screen.queryByRole("heading")).toBeNull();
    expect(screen.getByTestId("sidebar-toggle")).toHaveAttribute("title", "展开");
    expect(screen.getByTestId("sidebar-toggle")).toHaveTextContent("☰");
    const buttons = screen.getAllByTestId("ai-service");
    expect(buttons.map((b) => b.getAttribute("title"))).toEqual(["ChatBot", "智谱"]);
    expect(buttons[0].textContent).toBe("");
  });

  test("a click opens the service's address", async () => {
    await mount();
    await userEvent.click(screen.getAllByTestId("ai-service")[1]);
    expect(bridgeMock.callsOf("navigate_webview")).toEqual([{ url: "https://zhipu.example/" }]);
  });

  test("a failing list is written to the console and shows no buttons", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    bridgeMock.fail("get_ai_services", "settings unreadable");
    await mount();
    expect(error).toHaveBeenCalledWith("Failed to load AI services:", "settings unreadable");
    expect(screen.queryAllByTestId("ai-service")).toHaveLength(0);
  });

  test("a failing navigation is written to the console", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await mount();
    bridgeMock.fail("navigate_webview", "no opener");
    await userEvent.click(screen.getAllByTestId("ai-service")[0]);
    expect(error).toHaveBeenCalledWith("Failed to open AI service:", "no opener");
  });
});

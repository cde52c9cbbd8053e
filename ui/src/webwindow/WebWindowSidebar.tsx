import { useEffect, useRef, useState } from "react";
import { invoke } from "../bridge";

/** An AI-chat address of the settings. */
export interface AiServiceConfig {
  name: string;
  url: string;
  logo: string;
}

export const SIDEBAR_WIDTH = 200;
export const SIDEBAR_COLLAPSED_WIDTH = 52;
/** The width transition takes 200 ms; the content webview follows once it has finished. */
export const RESIZE_AFTER_TOGGLE_MS = 250;

const TITLE = "AI 助手";

function firstCharacter(name: string): string {
  return Array.from(name)[0] ?? "";
}

/**
 * The service column of the embedded web window: one button per configured AI service, which opens
 * it; the content webview beside it is kept sized to the rest of the window.
 */
export function WebWindowSidebar() {
  const [services, setServices] = useState<AiServiceConfig[]>([]);
  const [collapsed, setCollapsed] = useState(false);
  const sidebarWidth = collapsed ? SIDEBAR_COLLAPSED_WIDTH : SIDEBAR_WIDTH;
  const widthRef = useRef(sidebarWidth);
  widthRef.current = sidebarWidth;

  const resizeContent = () => {
    invoke("resize_content_webview", {
      width: window.innerWidth,
      height: window.innerHeight,
      sidebarWidth: widthRef.current,
    }).catch(() => {});
  };

  useEffect(() => {
    let active = true;
    invoke<AiServiceConfig[]>("get_ai_services").then(
      (list) => {
        if (active) setServices(Array.isArray(list) ? list : []);
      },
      (error) => console.error("Failed to load AI services:", error),
    );
    resizeContent();
    window.addEventListener("resize", resizeContent);
    return () => {
      active = false;
      window.removeEventListener("resize", resizeContent);
    };
  }, []);

  const toggleTimers = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const timers = toggleTimers.current;
    return () => timers.forEach(clearTimeout);
  }, []);

  const toggle = () => {
    setCollapsed((c) => !c);
    const timer = setTimeout(() => {
      toggleTimers.current.delete(timer);
      resizeContent();
    }, RESIZE_AFTER_TOGGLE_MS);
    toggleTimers.current.add(timer);
  };

  const open = (service: AiServiceConfig) => {
    invoke("navigate_webview", { url: service.url }).catch((error) =>
      console.error("Failed to open AI service:", error),
    );
  };

  return (
    <nav
      data-testid="web-window-sidebar"
      data-collapsed={collapsed}
      style={{ width: sidebarWidth }}
      className={`flex h-full shrink-0 flex-col gap-1 overflow-hidden bg-[#1c1c1e] font-sans text-[#ddd] transition-[width,padding] duration-200 ${
        collapsed ? "px-2 py-3" : "p-3"
      }`}
    >
      <header className={`mb-2 flex items-center ${collapsed ? "justify-center" : "justify-between"}`}>
        {!collapsed && <h1 className="truncate text-sm font-semibold">{TITLE}</h1>}
        <button
          type="button"
          data-testid="sidebar-toggle"
          title={collapsed ? "展开" : "收起"}
          aria-label={collapsed ? "展开" : "收起"}
          onClick={toggle}
          className="flex size-7 shrink-0 items-center justify-center rounded-md text-sm hover:bg-[#2c2c2e] hover:text-white"
        >
          {collapsed ? "☰" : "✕"}
        </button>
      </header>
      {services.map((service, i) => (
        <button
          key={`${i}:${service.url}`}
          type="button"
          data-testid="ai-service"
          title={collapsed ? service.name : undefined}
          aria-label={service.name}
          onClick={() => open(service)}
          className={`flex w-full items-center gap-2 rounded-md py-1.5 text-left text-sm hover:bg-[#2c2c2e] hover:text-white ${
            collapsed ? "justify-center px-0" : "px-1.5"
          }`}
        >
          {service.logo ? (
            <img src={service.logo} alt="" className="size-6 shrink-0 rounded-[5px] object-cover" />
          ) : (
            <span
              data-testid="ai-service-initial"
              className="flex size-6 shrink-0 items-center justify-center rounded-[5px] bg-[#007AFF] text-xs font-semibold text-white"
            >
              {firstCharacter(service.name)}
            </span>
          )}
          {!collapsed && <span className="truncate">{service.name}</span>}
        </button>
      ))}
    </nav>
  );
}

// The records the main window reads from the core: the settings and the history entries.

export interface AiServiceConfig {
  name: string;
  url: string;
  logo?: string;
}

/** The whole settings record. The page edits some keys and carries the others unchanged. */
export interface AppSettings {
  language: string;
  shortcut: string;
  sound_enabled: boolean;
  overlay_rx?: number | null;
  overlay_ry?: number | null;
  polish_mode: boolean;
  web_shortcut: string;
  web_url: string;
  launch_at_login?: boolean;
  direct_typing: boolean;
  server_region: string;
  ui_language: string;
  ptt_key: string;
  ai_services?: AiServiceConfig[];
  web_window_x?: number | null;
  web_window_y?: number | null;
  web_window_w?: number | null;
  web_window_h?: number | null;
  web_window_url?: string | null;
}

export interface HistoryEntry {
  id: number;
  text: string;
  model: string;
  timestamp: number;
  duration_ms: number | null;
  audio_path: string | null;
}

export type View = "history" | "settings" | "about";

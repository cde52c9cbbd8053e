import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vitest/config";

const root = fileURLToPath(new URL(".", import.meta.url));

// Three pages, served from the application's own scheme at "/": the main window, the recording
// overlay and the web window. Each page is its own entry, so the overlay never loads the main
// window's code.
export default defineConfig({
  root,
  base: "/",
  plugins: [react(), tailwindcss()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Everything is embedded in the executable: no inlined data URLs that a strict CSP would block.
    assetsInlineLimit: 0,
    // WebKit preloads modules itself.
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        main: resolve(root, "index.html"),
        overlay: resolve(root, "src/overlay/index.html"),
        webwindow: resolve(root, "src/webwindow/index.html"),
      },
      output: {
        // Shared code in chunks named for what they hold, so each page's weight is easy to read.
        manualChunks(id) {
          if (/node_modules\/(react|react-dom|scheduler)\//.test(id)) return "react";
          if (/node_modules\/(i18next|react-i18next|void-elements|html-parse-stringify)\//.test(id) || id.includes("/src/i18n/"))
            return "i18n";
          return undefined;
        },
      },
    },
  },
  test: {
    environment: "jsdom",
    setupFiles: ["src/test/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    unstubGlobals: true,
    // A test takes a fraction of a second on an idle machine; these limits leave room for a CI
    // machine with two busy cores (Vitest's own defaults are 5 s and 10 s).
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});

import { useEffect } from "react";
import type { ReactNode } from "react";
import { I18nextProvider } from "react-i18next";
import { invoke, listen } from "../bridge";
import { listenAll } from "../listenAll";
import { i18n } from "./i18n";

export const UI_LANGUAGE_CHANGED = "ui-language-changed";

function follow(code: unknown): void {
  if (typeof code === "string" && code !== "" && code !== i18n.language) {
    void i18n.changeLanguage(code);
  }
}

/**
 * Wraps a page's whole view tree. At mount it asks the core once for the stored interface language
 * and switches to it; afterwards it follows "ui-language-changed". A failed question leaves the
 * language as it is.
 */
export function LanguageProvider({ children }: { children: ReactNode }) {
  useEffect(() => {
    let active = true;
    // A change announced while the question is still out is newer than its answer.
    let changed = false;
    invoke<unknown>("get_ui_language").then(
      (code) => {
        if (active && !changed) follow(code);
      },
      () => {},
    );
    const stop = listenAll([
      listen<unknown>(UI_LANGUAGE_CHANGED, (e) => {
        changed = true;
        follow(e.payload);
      }),
    ]);
    return () => {
      active = false;
      stop();
    };
  }, []);
  return <I18nextProvider i18n={i18n}>{children}</I18nextProvider>;
}

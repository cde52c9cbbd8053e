// Placeholder mount of the main window; replaced by the main-window pages.
import { createRoot } from "react-dom/client";
import "../tailwind.css";
import { LanguageProvider, useT } from "../i18n";

function Placeholder() {
  const { t } = useT();
  return <p className="p-4 text-sm text-neutral-500">{t("app.loading")}</p>;
}

createRoot(document.getElementById("root")!).render(
  <LanguageProvider>
    <Placeholder />
  </LanguageProvider>,
);

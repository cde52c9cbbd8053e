import { createRoot } from "react-dom/client";
import "./overlay.css";
import { LanguageProvider } from "../i18n";
import { OverlayView } from "./OverlayView";

createRoot(document.getElementById("root")!).render(
  <LanguageProvider>
    <OverlayView />
  </LanguageProvider>,
);

// The main window page: the view tree inside the language wrapper.
import { createRoot } from "react-dom/client";
import "../tailwind.css";
import "./main.css";
import { LanguageProvider } from "../i18n";
import { MainWindow } from "./MainWindow";

createRoot(document.getElementById("root")!).render(
  <LanguageProvider>
    <MainWindow />
  </LanguageProvider>,
);

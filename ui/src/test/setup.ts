import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";
import { resetBridgeMock } from "./bridgeMock";
import { DEFAULT_LANGUAGE, i18n } from "../i18n";

afterEach(async () => {
  cleanup();
  resetBridgeMock();
  if (i18n.language !== DEFAULT_LANGUAGE) await i18n.changeLanguage(DEFAULT_LANGUAGE);
});

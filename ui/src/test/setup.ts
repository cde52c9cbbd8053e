import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";
import { resetBridgeMock } from "./bridgeMock";

// Nothing here may import a module that uses the bridge: a test file's vi.mock("../bridge") only
// reaches modules loaded after it.
afterEach(() => {
  cleanup();
  resetBridgeMock();
});

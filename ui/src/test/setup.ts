import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";
import { resetBridgeMock } from "./bridgeMock";

// waitFor and the findBy queries give up after 1 s by default: too close on a busy machine, where a
// render that takes milliseconds when idle can take seconds.
configure({ asyncUtilTimeout: 10_000 });

// Nothing here may import a module that uses the bridge: a test file's vi.mock("../bridge") only
// reaches modules loaded after it.
afterEach(() => {
  cleanup();
  resetBridgeMock();
});

import { resetAccessCache } from "@client/core/access";
import { cleanup, configure } from "@testing-library/react";
import { afterEach, vi } from "vitest";

// Screens rendered whole wait for real timers and transforms; a machine busy with other
// suites can take longer than the library's 1 s default to show them.
configure({ asyncUtilTimeout: 5000 });

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
  resetAccessCache();
  // Integration tests run in Node (`@vitest-environment node`), without a page to clean.
  if (typeof document === "undefined") return;
  cleanup();
  localStorage.clear();
  sessionStorage.clear();
  document.documentElement.className = "";
});

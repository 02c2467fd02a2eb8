import { resetAccessCache } from "@client/core/access";
import { cleanup, configure } from "@testing-library/react";
import { afterEach, vi } from "vitest";

// findBy/waitFor give up after one second by default; on a busy two-core machine a screen
// that renders lazily loaded parts can take longer than that without anything being wrong.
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

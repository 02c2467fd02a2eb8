import { resetAccessCache } from "@client/core/access";
import { cleanup } from "@testing-library/react";
import { afterEach, vi } from "vitest";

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

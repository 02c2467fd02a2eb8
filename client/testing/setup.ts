import { resetAccessCache } from "@client/core/access";
import { markFirstScreenPainted } from "@client/core/firstPaint";
import { cleanup, configure } from "@testing-library/react";
import { afterEach, vi } from "vitest";

// findBy/waitFor give up after one second by default; on a busy two-core machine a screen
// that renders lazily loaded parts can take longer than that without anything being wrong.
configure({ asyncUtilTimeout: 5000 });

// Tests start after the first screen's paint: what waits for it (the editor, the highlighter)
// is asked for at once, as a reader who has the first screen in front of them would meet it.
markFirstScreenPainted();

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

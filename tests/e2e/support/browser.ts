import { type Browser, type BrowserContext, chromium, type Page } from "playwright-core";
import { inject } from "vitest";
import { findOnPath } from "./paths";

const chromiumFlags = [
  "--disable-gpu",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--disable-quic",
];

/**
 * For calls: Chromium's fake camera (a test pattern) and microphone (a beep), granted without a
 * prompt, remote audio that plays without a click, and ICE over loopback.
 */
export const fakeMediaFlags = [
  "--use-fake-ui-for-media-stream",
  "--use-fake-device-for-media-stream",
  "--autoplay-policy=no-user-gesture-required",
  "--allow-loopback-in-peer-connection",
];

/** Debian's Chromium from PATH; a browser is never downloaded. */
export async function launchBrowser(
  extraFlags: string[] = [],
  options: { headless?: boolean } = {},
): Promise<Browser> {
  const executablePath = findOnPath("chromium") ?? findOnPath("chromium-browser");
  if (!executablePath) throw new Error("chromium is not on PATH (scripts/install-deps installs it)");
  return chromium.launch({
    executablePath,
    headless: options.headless ?? true,
    args: [...chromiumFlags, ...extraFlags],
  });
}

export interface UserWindow {
  context: BrowserContext;
  page: Page;
  /** Opens a client address (a path such as "/login"). */
  open: (path: string) => Promise<void>;
  /** Console lines the page printed, to show a failure's cause and to check what was logged. */
  console: string[];
}

export interface WindowOptions {
  /** An HTTP proxy the profile reaches everything through (tests/support/chaosProxy.ts). */
  proxy?: string;
}

/** Keeps what a page prints, to show a failure's cause and to check what was logged. */
export function recordConsole(page: Page, lines: string[]): void {
  page.on("console", (message) => lines.push(`${message.type()}: ${message.text()}`));
  page.on("pageerror", (error) => lines.push(`pageerror: ${error.message}`));
}

/** A fresh browser profile (its own local storage) with one page on the journey client. */
export async function newUserWindow(browser: Browser, options: WindowOptions = {}): Promise<UserWindow> {
  const origin = inject("clientOrigin");
  const context = await browser.newContext({
    viewport: { width: 1280, height: 860 },
    baseURL: origin,
    ...(options.proxy ? { proxy: { server: options.proxy } } : {}),
  });
  const page = await context.newPage();
  const lines: string[] = [];
  recordConsole(page, lines);
  return {
    context,
    page,
    console: lines,
    open: async (path) => {
      await page.goto(new URL(path, origin).href);
    },
  };
}

/** Two users side by side, each with their own profile, for anything live. */
export async function twoUserWindows(browser: Browser): Promise<[UserWindow, UserWindow]> {
  return Promise.all([newUserWindow(browser), newUserWindow(browser)]);
}

/** The path of a page's address, for landing checks. */
export function pathOf(page: Page): string {
  return new URL(page.url()).pathname;
}

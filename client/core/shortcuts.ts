// Names a keyboard shortcut the way the user's desktop writes it. The keys themselves are bound
// by the editor ("Mod-b") and the workspace screen, which take Cmd on Apple systems and Ctrl
// everywhere else, deciding by the platform the browser reports; the names follow the same rule.
// The user agent is never consulted: the shell's is a fixed desktop-Safari string on Linux.

import { isDesktopHost } from "./host/bridge";

export interface PlatformHints {
  /** `navigator.platform`: "Linux x86_64", "MacIntel", "iPhone", ... */
  platform?: string;
  /** `navigator.userAgentData.platform` where the browser has it: "Linux", "macOS", ... */
  uaPlatform?: string;
  /** The desktop shell, a Linux program whatever its user agent says. */
  insideShell?: boolean;
}

/** "words" for labels ("Bold (Cmd+B)"), "symbol" for a compact key hint ("⌘K"). */
export type ShortcutForm = "words" | "symbol";

const APPLE_PLATFORM = /mac|iphone|ipad|ipod/i;

/** True where the shortcut modifier is Cmd rather than Ctrl. */
export function usesCommandKey(hints: PlatformHints): boolean {
  if (hints.insideShell) return false;
  // navigator.platform is what the editor's key bindings read; the client hints only fill in
  // for a browser that leaves it empty.
  return APPLE_PLATFORM.test(hints.platform || hints.uaPlatform || "");
}

export function currentPlatformHints(): PlatformHints {
  if (typeof navigator === "undefined") return {};
  const data = (navigator as Navigator & { userAgentData?: { platform?: string } }).userAgentData;
  return { platform: navigator.platform, uaPlatform: data?.platform, insideShell: isDesktopHost() };
}

/** The name of modifier + `key`: "Ctrl+K" on Linux, "Cmd+K" (or "⌘K") on Apple systems. */
export function shortcutName(
  key: string,
  form: ShortcutForm = "words",
  hints: PlatformHints = currentPlatformHints(),
): string {
  if (!usesCommandKey(hints)) return `Ctrl+${key}`;
  return form === "symbol" ? `⌘${key}` : `Cmd+${key}`;
}

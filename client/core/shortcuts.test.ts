import { afterEach, describe, expect, it, vi } from "vitest";
import { type PlatformHints, shortcutName } from "./shortcuts";

const SHELL_AGENT_PLATFORM = "Linux x86_64"; // what WebKitGTK reports under the shell's Safari agent

describe("shortcutName", () => {
  it.each<[string, PlatformHints, string, string]>([
    ["the shell on Linux", { platform: SHELL_AGENT_PLATFORM, insideShell: true }, "Ctrl+K", "Ctrl+K"],
    [
      "the shell, whatever the platform claims",
      { platform: "MacIntel", insideShell: true },
      "Ctrl+K",
      "Ctrl+K",
    ],
    ["Chromium on Linux", { platform: "Linux x86_64", uaPlatform: "Linux" }, "Ctrl+K", "Ctrl+K"],
    ["a Linux browser without client hints", { platform: "X11; Linux x64" }, "Ctrl+K", "Ctrl+K"],
    ["Windows", { platform: "Win32", uaPlatform: "Windows" }, "Ctrl+K", "Ctrl+K"],
    ["ChromeOS", { platform: "Linux x86_64", uaPlatform: "Chrome OS" }, "Ctrl+K", "Ctrl+K"],
    ["a browser that says nothing", {}, "Ctrl+K", "Ctrl+K"],
    ["a Mac", { platform: "MacIntel", uaPlatform: "macOS" }, "Cmd+K", "⌘K"],
    ["an iPad", { platform: "iPad" }, "Cmd+K", "⌘K"],
    ["a Mac that reports only client hints", { platform: "", uaPlatform: "macOS" }, "Cmd+K", "⌘K"],
    // The editor binds by navigator.platform, so the name does too when the hints disagree.
    ["Linux with Mac client hints", { platform: "Linux x86_64", uaPlatform: "macOS" }, "Ctrl+K", "Ctrl+K"],
  ])("%s", (_, hints, words, symbol) => {
    expect(shortcutName("K", "words", hints)).toBe(words);
    expect(shortcutName("K", "symbol", hints)).toBe(symbol);
  });

  describe("read from the page", () => {
    afterEach(() => vi.unstubAllGlobals());

    it("names Ctrl inside the shell and on a Linux browser, Cmd on a Mac browser", () => {
      const platform = vi.spyOn(navigator, "platform", "get");
      platform.mockReturnValue("MacIntel");
      expect(shortcutName("B")).toBe("Cmd+B");
      vi.stubGlobal("__QUORVEL_HOST__", { invoke: vi.fn() });
      expect(shortcutName("B")).toBe("Ctrl+B");
      vi.unstubAllGlobals();
      platform.mockReturnValue(SHELL_AGENT_PLATFORM);
      expect(shortcutName("B")).toBe("Ctrl+B");
    });
  });
});

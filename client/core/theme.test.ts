import { afterEach, describe, expect, it, vi } from "vitest";
import { applyStartTheme, chooseTheme, currentTheme, pickTheme } from "./theme";

/** A desktop preference the test turns, as the shell's GTK setting or a browser would. */
function fakeDesktop(dark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    get matches() {
      return dark;
    },
    addEventListener: (_type: string, listener: () => void) => listeners.add(listener),
    removeEventListener: (_type: string, listener: () => void) => listeners.delete(listener),
  };
  vi.stubGlobal("matchMedia", (text: string) => {
    expect(text).toBe("(prefers-color-scheme: dark)");
    return query;
  });
  return {
    turn(next: boolean) {
      dark = next;
      for (const listener of listeners) listener();
    },
  };
}

const isDark = () => document.documentElement.classList.contains("dark");

afterEach(() => vi.unstubAllGlobals());

describe("theme choice", () => {
  it.each([
    // stored pick, desktop prefers dark, theme shown
    [null, true, "dark"],
    [null, false, "light"],
    ["dark", false, "dark"],
    ["light", true, "light"],
    ["sepia", true, "dark"],
    ["sepia", false, "light"],
    ["", true, "dark"],
  ])("picked %s, desktop dark %s: %s", (picked, desktopDark, theme) => {
    expect(chooseTheme(picked, desktopDark)).toBe(theme);
  });

  it("shows the same theme from the first screen to the workspace and follows the desktop until a pick", () => {
    const desktop = fakeDesktop(true);
    applyStartTheme();
    expect(isDark()).toBe(true);
    expect(currentTheme()).toBe("dark");
    desktop.turn(false);
    expect(isDark()).toBe(false);
    desktop.turn(true);
    expect(isDark()).toBe(true);

    pickTheme("light");
    expect(isDark()).toBe(false);
    expect(localStorage.getItem("theme")).toBe("light");
    desktop.turn(true);
    expect(isDark()).toBe(false);
    pickTheme("dark");
    desktop.turn(false);
    expect(isDark()).toBe(true);
  });

  it("starts from a stored pick whatever the desktop prefers", () => {
    localStorage.setItem("theme", "light");
    fakeDesktop(true);
    applyStartTheme();
    expect(isDark()).toBe(false);
  });
});

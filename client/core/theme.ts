import { storageKeys } from "./session";
import type { Store } from "./store";

export type Theme = "dark" | "light";

export function applyThemeClass(theme: Theme): void {
  document.documentElement.classList.toggle("dark", theme === "dark");
}

/** At start the stored theme applies, and an absent one means dark. */
export function applyStartTheme(): void {
  const stored = localStorage.getItem(storageKeys.theme);
  applyThemeClass(stored === null || stored === "dark" ? "dark" : "light");
}

/** The workspace screen's own starting theme: the stored one, else light. */
export function initialWorkspaceTheme(): Theme {
  return localStorage.getItem(storageKeys.theme) === "dark" ? "dark" : "light";
}

/** Applies a theme the workspace screen chose and remembers it. */
export function setWorkspaceTheme(theme: Theme): void {
  applyThemeClass(theme);
  localStorage.setItem(storageKeys.theme, theme);
}

/** Whether the dark scheme is active, following every change of the root element's class. */
export const darkThemeStore: Store<boolean> = {
  subscribe(listener) {
    const observer = new MutationObserver(listener);
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ["class"] });
    return () => observer.disconnect();
  },
  getSnapshot: () => document.documentElement.classList.contains("dark"),
};

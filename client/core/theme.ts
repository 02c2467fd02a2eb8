import { storageKeys } from "./session";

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

export function isDarkThemeActive(): boolean {
  return document.documentElement.classList.contains("dark");
}

/** Calls back whenever the root element's theme class may have changed. */
export function subscribeThemeClass(listener: () => void): () => void {
  const observer = new MutationObserver(listener);
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ["class"] });
  return () => observer.disconnect();
}

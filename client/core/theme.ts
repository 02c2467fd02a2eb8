import { storageKeys } from "./session";
import type { Store } from "./store";

export type Theme = "dark" | "light";

const DESKTOP_DARK = "(prefers-color-scheme: dark)";

/**
 * The theme to show: the one the user picked, else what the desktop prefers. In the shell the
 * desktop's preference (its appearance portal, else GTK's setting) reaches the page as
 * `prefers-color-scheme`; in a browser it is the browser's.
 */
export function chooseTheme(picked: string | null, desktopPrefersDark: boolean): Theme {
  if (picked === "dark" || picked === "light") return picked;
  return desktopPrefersDark ? "dark" : "light";
}

function desktopPreference(): MediaQueryList | null {
  return typeof matchMedia === "function" ? matchMedia(DESKTOP_DARK) : null;
}

export function currentTheme(): Theme {
  return chooseTheme(localStorage.getItem(storageKeys.theme), desktopPreference()?.matches ?? false);
}

export function applyThemeClass(theme: Theme): void {
  document.documentElement.classList.toggle("dark", theme === "dark");
}

let followedPreference: MediaQueryList | null = null;

/**
 * At start, for every screen from sign-in to the workspace: the chosen theme, and from then on
 * the desktop's changes for as long as the user has not picked one.
 */
export function applyStartTheme(): void {
  applyThemeClass(currentTheme());
  const preference = desktopPreference();
  if (!preference || preference === followedPreference) return;
  followedPreference = preference;
  preference.addEventListener("change", () => applyThemeClass(currentTheme()));
}

/** The user's own choice (the workspace screen's switch): remembered, and it wins over the desktop. */
export function pickTheme(theme: Theme): void {
  localStorage.setItem(storageKeys.theme, theme);
  applyThemeClass(theme);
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

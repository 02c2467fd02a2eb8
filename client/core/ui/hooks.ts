import { darkThemeStore } from "../theme";
import { useStore } from "../useStore";
import { mediaQueryStore } from "./mediaQuery";

/** Follows the system's reduced-motion setting live. */
export function usePrefersReducedMotion(): boolean {
  return useStore(mediaQueryStore("(prefers-reduced-motion: reduce)"));
}

/** True while the dark scheme is active; follows switches of the root class. */
export function useIsDarkTheme(): boolean {
  return useStore(darkThemeStore);
}

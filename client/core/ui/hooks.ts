import { useSyncExternalStore } from "react";
import { isDarkThemeActive, subscribeThemeClass } from "../theme";

const reducedMotionQuery = "(prefers-reduced-motion: reduce)";

function subscribeReducedMotion(listener: () => void): () => void {
  if (typeof matchMedia !== "function") return () => {};
  const query = matchMedia(reducedMotionQuery);
  query.addEventListener("change", listener);
  return () => query.removeEventListener("change", listener);
}

/** Follows the system's reduced-motion setting live. */
export function usePrefersReducedMotion(): boolean {
  return useSyncExternalStore(
    subscribeReducedMotion,
    () => typeof matchMedia === "function" && matchMedia(reducedMotionQuery).matches,
    () => false,
  );
}

/** True while the dark scheme is active; follows switches of the root class. */
export function useIsDarkTheme(): boolean {
  return useSyncExternalStore(subscribeThemeClass, isDarkThemeActive, () => true);
}

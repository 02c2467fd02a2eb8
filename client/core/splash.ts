import { storageKeys } from "./session";

export interface OrgSwitchingState {
  orgName: string | null;
  bgColor: string;
  isDark: boolean;
}

export const SPLASH_ELEMENT_ID = "org-switch-splash";

export function readOrgSwitching(): OrgSwitchingState | null {
  const raw = localStorage.getItem(storageKeys.orgSwitching);
  if (raw === null) return null;
  try {
    const value = JSON.parse(raw) as Partial<OrgSwitchingState> | null;
    if (typeof value !== "object" || value === null) return null;
    return {
      orgName: typeof value.orgName === "string" && value.orgName !== "" ? value.orgName : null,
      bgColor: typeof value.bgColor === "string" && value.bgColor !== "" ? value.bgColor : "#09090b",
      isDark: value.isDark !== false,
    };
  } catch {
    return null;
  }
}

/**
 * Paints the workspace-switch splash in the running page. The entry page carries the same
 * painting as an inline script so that it shows before any client script loads.
 */
export function showOrgSwitchSplash(state: OrgSwitchingState): void {
  const element = document.getElementById(SPLASH_ELEMENT_ID);
  if (!element) return;
  element.textContent = "";
  const text = document.createElement("div");
  text.textContent = state.orgName ? `Switching to ${state.orgName}...` : "Switching workspace...";
  text.style.cssText = [
    "font-family: system-ui, -apple-system, 'Segoe UI', sans-serif",
    "font-size: 16px",
    "font-weight: 500",
    `color: ${state.isDark ? "rgba(255,255,255,0.8)" : "rgba(0,0,0,0.7)"}`,
    "animation: org-switch-pulse 1.5s ease-in-out infinite",
  ].join(";");
  element.appendChild(text);
  element.style.background = state.bgColor;
  element.style.display = "flex";
  element.style.alignItems = "center";
  element.style.justifyContent = "center";
}

export function hideOrgSwitchSplash(): void {
  const element = document.getElementById(SPLASH_ELEMENT_ID);
  if (!element) return;
  element.style.display = "none";
  element.textContent = "";
}

export const SPLASH_CHECK_DELAY_MS = 100;
export const SPLASH_HIDE_DELAY_MS = 300;

/** A switch left behind (a reload or a crash mid-switch) ends shortly after start. */
export function scheduleStartSplashEnd(startedAt: number): void {
  const wait = Math.max(0, SPLASH_CHECK_DELAY_MS - (performance.now() - startedAt));
  setTimeout(() => {
    if (localStorage.getItem(storageKeys.orgSwitching) === null) return;
    localStorage.removeItem(storageKeys.orgSwitching);
    setTimeout(hideOrgSwitchSplash, SPLASH_HIDE_DELAY_MS);
  }, wait);
}

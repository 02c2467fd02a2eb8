// Session code navigates without importing the router (which imports every screen).
export type SearchValues = Record<string, string | undefined>;

export interface NavigationTarget {
  to: string;
  search?: SearchValues;
  replace?: boolean;
}

type Navigate = (target: NavigationTarget) => void | Promise<void>;

let current: Navigate | null = null;

export function setAppNavigator(navigate: Navigate | null): void {
  current = navigate;
}

export async function navigateTo(target: NavigationTarget): Promise<void> {
  if (!current) throw new Error("Navigation is not ready");
  await current(target);
}

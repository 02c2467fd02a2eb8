// The page's side of the desktop shell's bridge. Inside the shell the injected
// bridge object is present on the window; in a plain browser it is not, and
// every caller falls back or skips the feature.

export interface HostBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  transformCallback(callback: (payload: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  convertFileSrc(path: string, protocol?: string): string;
}

declare global {
  interface Window {
    __QUORVEL_HOST__?: HostBridge;
  }
}

function hostBridge(): HostBridge | undefined {
  if (typeof window === "undefined") return undefined;
  const bridge = window.__QUORVEL_HOST__;
  return bridge && typeof bridge.invoke === "function" ? bridge : undefined;
}

/** True when the page runs inside the desktop shell. */
export function isDesktopHost(): boolean {
  return hostBridge() !== undefined;
}

/**
 * Calls a native command ("plugin:<service>|<command>"). A failing command
 * rejects with its error text (a string, not an Error).
 */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = hostBridge();
  if (!bridge) return Promise.reject("The desktop host is not available");
  return bridge.invoke(cmd, args) as Promise<T>;
}

export function transformCallback(callback: (payload: unknown) => void, once = false): number {
  const bridge = hostBridge();
  if (!bridge) throw new Error("The desktop host is not available");
  return bridge.transformCallback(callback, once);
}

export function unregisterCallback(id: number): void {
  hostBridge()?.unregisterCallback(id);
}

/** The address under which the shell serves a local file (only recordings are answered). */
export function convertFileSrc(path: string): string {
  const bridge = hostBridge();
  if (bridge) return bridge.convertFileSrc(path);
  return `quorvel-file://localhost/${encodeURIComponent(path)}`;
}

import { invoke, isDesktopHost } from "./bridge";

/**
 * Opens an address in the system browser. Inside the shell the opener command
 * does it; when that fails, or outside the shell, a new browser window opens.
 * Never fails.
 */
export async function openExternalUrl(url: string): Promise<void> {
  if (isDesktopHost()) {
    try {
      await invoke("plugin:opener|open_url", { url });
      return;
    } catch (error) {
      console.error("[openExternalUrl] The desktop opener failed, opening a window instead:", error);
    }
  }
  window.open(url, "_blank", "noopener,noreferrer");
}

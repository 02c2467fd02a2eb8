// The update controller: the check, the download with its progress and the
// restart, as a plain store the notice subscribes to.

import { isDesktopHost } from "../host/bridge";
import { loadUpdater } from "../host/lazy";
import type { DownloadEvent } from "../host/updater";
import { errorText } from "../request";
import type { Store } from "../store";

export interface UpdateInfo {
  version: string;
  date?: string;
  body?: string;
}

export interface UpdateState {
  updateAvailable: boolean;
  updateInfo: UpdateInfo | null;
  isChecking: boolean;
  isDownloading: boolean;
  downloadProgress: number;
  error: string | null;
}

/** What the controller needs of the shell's updater wrapper. */
export interface FoundUpdate extends UpdateInfo {
  downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void>;
}

export interface UpdaterHost {
  isDesktopHost(): boolean;
  check(): Promise<FoundUpdate | null>;
  relaunch(): Promise<void>;
}

export const desktopUpdaterHost: UpdaterHost = {
  isDesktopHost,
  check: async () => (await loadUpdater()).check(),
  relaunch: async () => (await loadUpdater()).relaunch(),
};

const initialState: UpdateState = {
  updateAvailable: false,
  updateInfo: null,
  isChecking: false,
  isDownloading: false,
  downloadProgress: 0,
  error: null,
};

export class UpdateController implements Store<UpdateState> {
  #state: UpdateState = initialState;
  #listeners = new Set<() => void>();
  #cancelled = false;
  #update: FoundUpdate | null = null;

  constructor(readonly host: UpdaterHost = desktopUpdaterHost) {}

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  getSnapshot = (): UpdateState => this.#state;

  #set(change: Partial<UpdateState>): void {
    this.#state = { ...this.#state, ...change };
    for (const listener of this.#listeners) listener();
  }

  checkForUpdate = async (): Promise<void> => {
    if (!this.host.isDesktopHost()) {
      console.log("[useAppUpdate] Not running in the desktop app, skipping the update check");
      return;
    }
    this.#cancelled = false;
    this.#set({ isChecking: true, error: null });
    try {
      const update = await this.host.check();
      if (this.#cancelled) return;
      if (update) {
        this.#update = update;
        console.log("[useAppUpdate] Update available:", update.version);
        this.#set({
          isChecking: false,
          updateAvailable: true,
          updateInfo: { version: update.version, date: update.date, body: update.body },
        });
      } else {
        this.#update = null;
        console.log("[useAppUpdate] No update available");
        this.#set({ isChecking: false, updateAvailable: false, updateInfo: null });
      }
    } catch (error) {
      if (this.#cancelled) return;
      console.error("[useAppUpdate] Failed to check for updates:", error);
      this.#set({ isChecking: false, error: errorText(error) ?? "Failed to check for updates" });
    }
  };

  downloadAndInstall = async (): Promise<void> => {
    const update = this.#update;
    if (!update) {
      console.log("[useAppUpdate] No update handle available");
      return;
    }
    this.#set({ isDownloading: true, downloadProgress: 0, error: null });
    let total = 0;
    let received = 0;
    try {
      await update.downloadAndInstall((event) => {
        if (this.#cancelled) return;
        switch (event.event) {
          case "Started":
            total = event.data?.contentLength ?? 0;
            break;
          case "Progress": {
            received += event.data?.chunkLength ?? 0;
            const progress = total > 0 ? Math.min((received / total) * 100, 100) : 0;
            console.log(`[useAppUpdate] Download progress: ${progress.toFixed(1)}%`);
            this.#set({ downloadProgress: progress });
            break;
          }
          case "Finished":
            console.log("[useAppUpdate] Download finished");
            this.#set({ downloadProgress: 100 });
            break;
        }
      });
      // A download closed by the user is installed but takes effect at the next start.
      if (this.#cancelled) return;
      console.log("[useAppUpdate] Download complete, relaunching...");
      await this.host.relaunch();
    } catch (error) {
      if (this.#cancelled) return;
      console.error("[useAppUpdate] Failed to install update:", error);
      const message =
        errorText(error) ?? (error == null ? undefined : String(error)) ?? "Failed to install update";
      this.#set({ isDownloading: false, error: message });
    }
  };

  dismissUpdate = (): void => {
    this.#update = null;
    this.#set({ updateAvailable: false, updateInfo: null });
  };

  cancelCheck = (): void => {
    this.#cancelled = true;
    this.#set({ isChecking: false, error: null });
  };

  cancelDownload = (): void => {
    this.#cancelled = true;
    this.#set({ isDownloading: false, downloadProgress: 0, error: null });
  };
}

// One check per loaded script: a second mount of the notice does not check again.
let checkedThisRun = false;

/** Marks this run as checked; true only the first time. */
export function claimStartCheck(): boolean {
  if (checkedThisRun) return false;
  checkedThisRun = true;
  return true;
}

/** Tests only: a fresh page load. */
export function resetStartCheckForTests(): void {
  checkedThisRun = false;
}

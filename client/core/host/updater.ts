import { invoke } from "./bridge";
import { Channel } from "./channel";

export type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string;
  body?: string;
  rawJson: Record<string, unknown>;
}

/** An update the feed offered; it holds a handle in the shell until `close`. */
export class Update {
  readonly rid: number;
  readonly currentVersion: string;
  readonly version: string;
  readonly date?: string;
  readonly body?: string;
  readonly rawJson: Record<string, unknown>;
  #bytesRid: number | undefined;

  constructor(metadata: UpdateMetadata) {
    this.rid = metadata.rid;
    this.currentVersion = metadata.currentVersion;
    this.version = metadata.version;
    this.date = metadata.date;
    this.body = metadata.body;
    this.rawJson = metadata.rawJson;
  }

  async download(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    const channel = new Channel<DownloadEvent>(onEvent);
    const bytesRid = await invoke<number>("plugin:updater|download", { onEvent: channel, rid: this.rid });
    this.#bytesRid = bytesRid;
  }

  async install(): Promise<void> {
    if (this.#bytesRid === undefined) throw "Download the update before installing it";
    const bytesRid = this.#bytesRid;
    this.#bytesRid = undefined;
    await invoke("plugin:updater|install", { updateRid: this.rid, bytesRid });
  }

  async downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    const channel = new Channel<DownloadEvent>(onEvent);
    await invoke("plugin:updater|download_and_install", { onEvent: channel, rid: this.rid });
  }

  async close(): Promise<void> {
    await invoke("plugin:resources|close", { rid: this.rid });
  }
}

/** Asks the update feed; null when the running version is current. */
export async function check(): Promise<Update | null> {
  const metadata = await invoke<UpdateMetadata | null>("plugin:updater|check", {});
  return metadata ? new Update(metadata) : null;
}

/** Ends the process and starts it again (after an installed update). */
export function relaunch(): Promise<void> {
  return invoke<null>("plugin:process|restart").then(() => undefined);
}

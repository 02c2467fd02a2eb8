// The files one composer holds until its next send, uploaded one after another. A file
// that fails stays with its error, to be retried or removed, and holds back nothing else.
import { statusOf } from "@client/core/request";
import type { Store } from "@client/core/store";
import { useStore } from "@client/core/useStore";
import { useEffect, useState } from "react";
import type { Attachment } from "../records/types";
import { type UploadTarget, uploadFile } from "./upload";

export type QueuedFileStatus = "idle" | "uploading" | "success" | "error";

/** The largest file the core service stores. */
export const MAX_UPLOAD_BYTES = 25 * 1024 * 1024;
export const FILE_TOO_LARGE = `File is too large: the limit is ${MAX_UPLOAD_BYTES / (1024 * 1024)} MiB`;

export interface QueuedFile {
  id: string;
  file: File;
  name: string;
  size: number;
  status: QueuedFileStatus;
  previewUrl: string;
  error?: string;
  /** The file cannot be sent as it is (over the size limit): trying again changes nothing. */
  refused?: boolean;
  attachment?: Attachment;
}

export interface QueueDeps {
  upload: (token: string, file: File, target: UploadTarget) => Promise<Attachment>;
  createUrl: (file: File) => string;
  revokeUrl: (url: string) => void;
  newId: () => string;
}

const defaultDeps: QueueDeps = {
  upload: uploadFile,
  createUrl: (file) => URL.createObjectURL(file),
  revokeUrl: (url) => URL.revokeObjectURL(url),
  newId: () => crypto.randomUUID(),
};

interface QueueState {
  files: QueuedFile[];
  isUploading: boolean;
}

/** A file worth an upload request: not uploaded yet, and not one the service would refuse. */
function wantsUpload(entry: QueuedFile): boolean {
  return entry.status !== "success" && entry.status !== "uploading" && !entry.refused;
}

export class AttachmentQueue implements Store<QueueState> {
  #state: QueueState = { files: [], isUploading: false };
  #listeners = new Set<() => void>();
  #deps: QueueDeps;
  #running = 0;
  token: string | null;

  constructor(token: string | null, deps: Partial<QueueDeps> = {}) {
    this.token = token;
    this.#deps = { ...defaultDeps, ...deps };
  }

  get files(): QueuedFile[] {
    return this.#state.files;
  }
  get isUploading(): boolean {
    return this.#state.isUploading;
  }
  get readyAttachments(): Attachment[] {
    return this.#state.files.flatMap((f) => (f.status === "success" && f.attachment ? [f.attachment] : []));
  }

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };
  getSnapshot = (): QueueState => this.#state;

  #set(next: Partial<QueueState>) {
    this.#state = { ...this.#state, ...next };
    for (const listener of this.#listeners) listener();
  }
  #patch(id: string, change: Partial<QueuedFile>) {
    this.#set({ files: this.#state.files.map((f) => (f.id === id ? { ...f, ...change } : f)) });
  }

  /** True when the queue holds a file that a send would upload or has uploaded. */
  get hasSendableFiles(): boolean {
    return this.#state.files.some((f) => !f.refused);
  }

  /** Files over the size limit are refused here, at once and without a request. */
  addFiles(files: Iterable<unknown> | ArrayLike<unknown>): void {
    const added: QueuedFile[] = [];
    for (const file of Array.from(files as ArrayLike<unknown>)) {
      if (!(file instanceof File)) continue;
      const tooLarge = file.size > MAX_UPLOAD_BYTES;
      added.push({
        id: this.#deps.newId(),
        file,
        name: file.name,
        size: file.size,
        status: tooLarge ? "error" : "idle",
        previewUrl: this.#deps.createUrl(file),
        ...(tooLarge ? { error: FILE_TOO_LARGE, refused: true } : {}),
      });
    }
    if (added.length) this.#set({ files: [...this.#state.files, ...added] });
  }

  removeFile(id: string): void {
    const entry = this.#state.files.find((f) => f.id === id);
    if (!entry) return;
    this.#deps.revokeUrl(entry.previewUrl);
    this.#set({ files: this.#state.files.filter((f) => f.id !== id) });
  }

  clear(): void {
    for (const entry of this.#state.files) this.#deps.revokeUrl(entry.previewUrl);
    this.#set({ files: [] });
  }

  /** Removes the entries of these attachments (sent with a message or added to a card). */
  removeUploaded(attachments: readonly Attachment[]): void {
    const sent = new Set(attachments);
    for (const entry of this.#state.files)
      if (entry.attachment && sent.has(entry.attachment)) this.#deps.revokeUrl(entry.previewUrl);
    this.#set({ files: this.#state.files.filter((f) => !(f.attachment && sent.has(f.attachment))) });
  }

  /**
   * Uploads every file not uploaded yet, one after another, and yields the attachments of all
   * uploaded files in queue order. A failure marks its file and the walk goes on.
   */
  async uploadAll(target: UploadTarget): Promise<Attachment[]> {
    const token = this.#requireToken();
    const snapshot = this.#state.files;
    if (snapshot.length === 0) return [];
    await this.#whileUploading(async () => {
      for (const { id } of snapshot) {
        // A file removed meanwhile is not uploaded.
        const entry = this.#state.files.find((f) => f.id === id);
        if (entry && wantsUpload(entry)) await this.#upload(token, entry, target);
      }
    });
    const ids = new Set(snapshot.map((f) => f.id));
    return this.#state.files.flatMap((f) =>
      ids.has(f.id) && f.status === "success" && f.attachment ? [f.attachment] : [],
    );
  }

  /** Uploads one failed file again. */
  async retry(id: string, target: UploadTarget): Promise<void> {
    const entry = this.#state.files.find((f) => f.id === id);
    if (entry?.status !== "error" || entry.refused) return;
    const token = this.#requireToken();
    await this.#whileUploading(() => this.#upload(token, entry, target));
  }

  #requireToken(): string {
    if (!this.token) throw new Error("Missing access token for uploads");
    return this.token;
  }

  async #whileUploading(work: () => Promise<void>): Promise<void> {
    this.#running++;
    this.#set({ isUploading: true });
    try {
      await work();
    } finally {
      this.#running--;
      this.#set({ isUploading: this.#running > 0 });
    }
  }

  async #upload(token: string, entry: QueuedFile, target: UploadTarget): Promise<void> {
    this.#patch(entry.id, { status: "uploading", error: undefined });
    try {
      const attachment = await this.#deps.upload(token, entry.file, target);
      this.#patch(entry.id, { status: "success", attachment });
    } catch (error) {
      console.error("Failed to upload file:", entry.name, error);
      const message = error instanceof Error && error.message ? error.message : "Upload failed";
      // 413: the service will not take this file as it is, so it is not offered again.
      this.#patch(entry.id, { status: "error", error: message, refused: statusOf(error) === 413 });
    }
  }
}

/** One queue for the life of a composer; its preview addresses go with it. */
export function useAttachmentQueue(token: string | null): AttachmentQueue {
  const [queue] = useState(() => new AttachmentQueue(token));
  queue.token = token;
  // The composer reads the queue's state through it, so it renders with every change.
  useStore(queue);
  useEffect(() => () => queue.clear(), [queue]);
  return queue;
}

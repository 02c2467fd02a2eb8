// The files one composer holds until its next send, uploaded one after another.
import type { Store } from "@client/core/store";
import { useStore } from "@client/core/useStore";
import { useEffect, useState } from "react";
import type { Attachment } from "../records/types";
import { type UploadTarget, uploadFile } from "./upload";

export type QueuedFileStatus = "idle" | "uploading" | "success" | "error";

export interface QueuedFile {
  id: string;
  file: File;
  name: string;
  size: number;
  status: QueuedFileStatus;
  previewUrl: string;
  error?: string;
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

export class AttachmentQueue implements Store<QueueState> {
  #state: QueueState = { files: [], isUploading: false };
  #listeners = new Set<() => void>();
  #deps: QueueDeps;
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

  addFiles(files: Iterable<unknown> | ArrayLike<unknown>): void {
    const added: QueuedFile[] = [];
    for (const file of Array.from(files as ArrayLike<unknown>)) {
      if (!(file instanceof File)) continue;
      added.push({
        id: this.#deps.newId(),
        file,
        name: file.name,
        size: file.size,
        status: "idle",
        previewUrl: this.#deps.createUrl(file),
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

  async uploadAll(target: UploadTarget): Promise<Attachment[]> {
    const token = this.token;
    if (!token) throw new Error("Missing access token for uploads");
    const snapshot = this.#state.files;
    if (snapshot.length === 0) return [];
    this.#set({ isUploading: true });
    const collected: Attachment[] = [];
    try {
      for (const entry of snapshot) {
        if (entry.status === "success" && entry.attachment) {
          collected.push(entry.attachment);
          continue;
        }
        this.#patch(entry.id, { status: "uploading", error: undefined });
        try {
          const attachment = await this.#deps.upload(token, entry.file, target);
          this.#patch(entry.id, { status: "success", attachment });
          collected.push(attachment);
        } catch (error) {
          const message = error instanceof Error && error.message ? error.message : "Upload failed";
          this.#patch(entry.id, { status: "error", error: message });
          throw error instanceof Error ? error : new Error(message);
        }
      }
    } finally {
      this.#set({ isUploading: false });
    }
    return collected;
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

// The workspace's shared files, paged from the core service; the workspace screen holds the store.
import { coreRequest } from "@client/core/services";
import type { Store } from "@client/core/store";

export type FileKind = "all" | "images" | "videos" | "audio" | "documents";

export interface FileEntry {
  id: string;
  key: string;
  url: string;
  name: string;
  size: number;
  contentType: string;
  bucket: string;
  uploadedBy: string;
  uploadedAt: string;
  messageId: string | null;
  channelId: string;
  channelName: string;
  channelType: string;
  uploaderName: string;
  uploaderAvatar: string | null;
}

export interface FilesState {
  files: FileEntry[];
  loading: boolean;
  loadingMore: boolean;
  error: string | null;
  currentPage: number;
  totalPages: number;
  hasMore: boolean;
  selectedChannelId: string | null;
  selectedFileType: FileKind;
  searchQuery: string;
}

const initialState: FilesState = {
  files: [],
  loading: false,
  loadingMore: false,
  error: null,
  currentPage: 1,
  totalPages: 1,
  hasMore: false,
  selectedChannelId: null,
  selectedFileType: "all",
  searchQuery: "",
};

type Fields = Record<string, unknown>;
const text = (value: unknown): string =>
  typeof value === "string" ? value : value == null ? "" : String(value);

export function toFileEntry(record: Fields): FileEntry {
  const pick = (snake: string, camel: string) => record[snake] ?? record[camel];
  return {
    id: text(record.id),
    key: text(record.key),
    url: text(record.url),
    name: text(record.name),
    size: Number(record.size) || 0,
    contentType: text(pick("content_type", "contentType")),
    bucket: text(record.bucket),
    uploadedBy: text(pick("uploaded_by", "uploadedBy")),
    uploadedAt: text(pick("uploaded_at", "uploadedAt")),
    messageId: pick("message_id", "messageId") == null ? null : text(pick("message_id", "messageId")),
    channelId: text(pick("channel_id", "channelId")),
    channelName: text(pick("channel_name", "channelName")),
    channelType: text(pick("channel_type", "channelType")),
    uploaderName: text(pick("uploader_name", "uploaderName")),
    uploaderAvatar: (pick("uploader_avatar", "uploaderAvatar") as string | null) ?? null,
  };
}

export class FilesStore implements Store<FilesState> {
  #state: FilesState = initialState;
  #listeners = new Set<() => void>();
  // Each first-page load gets a number; only the newest one's answer is kept.
  #loadNumber = 0;
  #scope: string | null = null;

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };
  getSnapshot = (): FilesState => this.#state;

  #set(change: Partial<FilesState>) {
    this.#state = { ...this.#state, ...change };
    for (const listener of this.#listeners) listener();
  }

  /**
   * Another account or workspace must not inherit the filters or entries of the last
   * one: a channel id of the old workspace would be sent in the new one.
   */
  enterScope(scope: string): void {
    if (this.#scope === scope) return;
    const first = this.#scope === null;
    this.#scope = scope;
    if (first) return;
    this.#loadNumber++;
    const { selectedFileType, searchQuery } = this.#state;
    this.#set({ ...initialState, selectedFileType, searchQuery });
  }

  #query(page: number): Record<string, string> {
    const s = this.#state;
    const query: Record<string, string> = { page: String(page), limit: "20", fileType: s.selectedFileType };
    if (s.selectedChannelId) query.channelId = s.selectedChannelId;
    const search = s.searchQuery.trim();
    if (search) query.searchQuery = search;
    return query;
  }

  async #page(
    token: string,
    page: number,
  ): Promise<{ files: FileEntry[]; page: number; totalPages: number; hasMore: boolean }> {
    // A refusal is shown by its status text, whatever its body says.
    const body = await coreRequest.json<{ files?: Fields[]; pagination?: Fields }>("files", {
      token,
      query: this.#query(page),
      failureText: (response) => response.statusText,
    });
    const pagination = body.pagination ?? {};
    return {
      files: (body.files ?? []).map(toFileEntry),
      page: Number(pagination.page) || page,
      totalPages: Number(pagination.totalPages) || 1,
      hasMore: pagination.hasMore === true,
    };
  }

  async loadFiles(token: string): Promise<void> {
    const number = ++this.#loadNumber;
    this.#set({ loading: true, loadingMore: false, error: null });
    try {
      const result = await this.#page(token, 1);
      if (number !== this.#loadNumber) return;
      this.#set({
        files: result.files,
        currentPage: result.page,
        totalPages: result.totalPages,
        hasMore: result.hasMore,
        loading: false,
      });
      console.info("[FilesStore] Loaded page", result.page, "of", result.totalPages);
    } catch (error) {
      if (number !== this.#loadNumber) return;
      this.#set({ error: `Failed to load files: ${(error as Error).message}`, loading: false });
    }
  }

  async loadMoreFiles(token: string): Promise<void> {
    const s = this.#state;
    if (s.loadingMore || !s.hasMore) return;
    const number = this.#loadNumber;
    this.#set({ loadingMore: true });
    try {
      const result = await this.#page(token, s.currentPage + 1);
      if (number !== this.#loadNumber) return;
      this.#set({
        files: [...this.#state.files, ...result.files],
        currentPage: result.page,
        totalPages: result.totalPages,
        hasMore: result.hasMore,
        loadingMore: false,
      });
      console.info("[FilesStore] Loaded page", result.page, "of", result.totalPages);
    } catch (error) {
      console.warn("[FilesStore]", `Failed to load more files: ${(error as Error).message}`);
      if (number === this.#loadNumber) this.#set({ loadingMore: false });
    }
  }

  setChannelFilter(channelId: string | null): void {
    console.info("[FilesStore] Channel filter:", channelId);
    this.#set({ selectedChannelId: channelId, currentPage: 1 });
  }
  setFileTypeFilter(kind: FileKind): void {
    console.info("[FilesStore] Kind filter:", kind);
    this.#set({ selectedFileType: kind, currentPage: 1 });
  }
  setSearchQuery(query: string): void {
    console.info("[FilesStore] Search:", query);
    this.#set({ searchQuery: query, currentPage: 1 });
  }
}

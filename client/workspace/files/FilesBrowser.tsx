// The workspace's "files" view: search, channel and kind filters, a grid of tiles.
import { useStore } from "@client/core/useStore";
import { downloadFile, FileIcon, formatFileSize, httpUrl } from "@client/shared/attachments";
import { useImageViewer } from "@client/shared/ImageViewer";
import type { Channel } from "@client/shared/records";
import { Download, ExternalLink, Eye, FileText, Music, Search, Video, X } from "lucide-react";
import { type ReactElement, useEffect, useLayoutEffect, useRef, useState } from "react";
import type { FileEntry, FileKind, FilesStore } from "./filesStore";

export interface FilesBrowserProps {
  token: string | null;
  /** Whose view it is: another account or workspace starts from fresh filters. */
  scope: string;
  channels: Channel[];
  onNavigate(channelId: string, messageId: string | null): void;
  /** The workspace screen's files: filters and pages outlive a visit to another view. */
  store: FilesStore;
}

const SEARCH_DELAY_MS = 300;
const KINDS: Array<[FileKind, string]> = [
  ["all", "All files"],
  ["images", "Images"],
  ["videos", "Videos"],
  ["audio", "Audio"],
  ["documents", "Documents"],
];

const dateText = (value: string) => {
  const date = new Date(value);
  return Number.isNaN(date.getTime())
    ? ""
    : date.toLocaleDateString("en-US", { month: "short", day: "numeric" });
};

function FileTile({ file, onNavigate }: { file: FileEntry; onNavigate: FilesBrowserProps["onNavigate"] }) {
  const viewer = useImageViewer();
  const url = httpUrl(file.url);
  const image = file.contentType.startsWith("image/");
  const symbol = file.contentType.startsWith("video/") ? (
    <Video size={36} />
  ) : file.contentType.startsWith("audio/") ? (
    <Music size={36} />
  ) : (
    <FileText size={36} />
  );
  const open = () => onNavigate(file.channelId, file.messageId);
  return (
    // The tile's own button (its name and details) opens the channel by keyboard; a click
    // anywhere else on the tile does the same for the mouse.
    // biome-ignore lint/a11y/noStaticElementInteractions: the button inside is the keyboard's way
    // biome-ignore lint/a11y/useKeyWithClickEvents: the button inside is the keyboard's way
    <div
      data-testid="file-tile"
      onClick={open}
      className="group flex cursor-pointer flex-col overflow-hidden rounded-lg border border-hair bg-surface hover:border-hair-strong"
    >
      <div className="relative flex aspect-square items-center justify-center bg-surface-sunken text-ink-muted">
        {image && url ? (
          <img src={url} alt="" loading="lazy" className="h-full w-full object-cover" />
        ) : (
          <span aria-hidden>{symbol}</span>
        )}
        <div className="absolute top-2 right-2 hidden gap-1 group-hover:flex group-focus-within:flex">
          {url && (
            <button
              type="button"
              title={image ? "Preview image" : "Open file"}
              aria-label={image ? "Preview image" : "Open file"}
              onClick={(e) => {
                e.stopPropagation();
                if (image) viewer.openImage(url, file.name);
                else window.open(url, "_blank", "noopener,noreferrer");
              }}
              className="cursor-pointer rounded bg-surface p-1 shadow hover:bg-hover"
            >
              {image ? <Eye size={14} /> : <ExternalLink size={14} />}
            </button>
          )}
          {url && (
            <button
              type="button"
              title="Download file"
              aria-label="Download file"
              onClick={(e) => {
                e.stopPropagation();
                void downloadFile(url, file.name);
              }}
              className="cursor-pointer rounded bg-surface p-1 shadow hover:bg-hover"
            >
              <Download size={14} />
            </button>
          )}
        </div>
      </div>
      <button
        type="button"
        className="flex cursor-pointer flex-col gap-0.5 p-2 text-left text-xs outline-none focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-ring"
      >
        <span className="flex items-center gap-1">
          {!image && <FileIcon contentType={file.contentType} size={14} />}
          <span className="truncate text-sm font-medium" title={file.name}>
            {file.name}
          </span>
        </span>
        <span className="text-ink-muted">{formatFileSize(file.size)}</span>
        <span className="truncate text-ink-muted">#{file.channelName}</span>
        <span className="truncate text-ink-muted">
          {dateText(file.uploadedAt)} {file.uploaderName ? `by ${file.uploaderName}` : ""}
        </span>
      </button>
    </div>
  );
}

export default function FilesBrowser({
  token,
  scope,
  channels,
  onNavigate,
  store: filesStore,
}: FilesBrowserProps): ReactElement {
  useLayoutEffect(() => filesStore.enterScope(scope), [filesStore, scope]);
  const state = useStore(filesStore);
  const [typed, setTyped] = useState(state.searchQuery);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  // Any filter change loads the first page again.
  const filters = `${state.selectedChannelId}\n${state.selectedFileType}\n${state.searchQuery}`;
  useEffect(() => {
    if (token && filters) void filesStore.loadFiles(token);
  }, [filesStore, token, filters]);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  const type = (value: string) => {
    setTyped(value);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => filesStore.setSearchQuery(value), SEARCH_DELAY_MS);
  };
  const clearSearch = () => {
    if (timer.current) clearTimeout(timer.current);
    setTyped("");
    filesStore.setSearchQuery("");
  };

  return (
    <section aria-label="Files" className="flex min-h-0 flex-1 flex-col overflow-y-auto p-6">
      <h1 className="mb-4 flex items-baseline gap-2 text-xl font-semibold">
        Files
        {state.files.length > 0 && (
          <span className="text-sm font-normal text-ink-muted">{state.files.length}</span>
        )}
      </h1>
      {state.loading ? (
        <div className="grid grid-cols-[repeat(auto-fill,minmax(160px,1fr))] gap-3" aria-busy="true">
          {Array.from({ length: 8 }, (_, i) => (
            // biome-ignore lint/suspicious/noArrayIndexKey: a fixed skeleton
            <div key={i} className="aspect-square animate-pulse rounded-lg bg-surface-sunken" />
          ))}
        </div>
      ) : state.error ? (
        <div role="alert" className="rounded-md border border-danger bg-danger-soft p-3 text-sm text-danger">
          Error: {state.error}
        </div>
      ) : (
        <>
          <div className="mb-4 flex flex-wrap items-center gap-2">
            <div className="relative min-w-56 flex-1">
              <Search size={14} className="absolute top-2.5 left-2 text-ink-muted" aria-hidden />
              <input
                type="search"
                value={typed}
                onChange={(e) => type(e.target.value)}
                placeholder="Search files by name..."
                aria-label="Search files by name..."
                className="h-9 w-full rounded-md border border-hair bg-surface pr-8 pl-7 text-sm"
              />
              {typed && (
                <button
                  type="button"
                  aria-label="Clear search"
                  onClick={clearSearch}
                  className="absolute top-2 right-2 cursor-pointer text-ink-muted"
                >
                  <X size={14} />
                </button>
              )}
            </div>
            <select
              aria-label="Channel"
              value={state.selectedChannelId ?? ""}
              onChange={(e) => filesStore.setChannelFilter(e.target.value || null)}
              className="h-9 rounded-md border border-hair bg-surface px-2 text-sm"
            >
              <option value="">All channels</option>
              {channels
                .filter((c) => !c.isDm)
                .map((c) => (
                  <option key={c.id} value={c.id}>
                    #{c.name}
                  </option>
                ))}
            </select>
            <select
              aria-label="File kind"
              value={state.selectedFileType}
              onChange={(e) => filesStore.setFileTypeFilter(e.target.value as FileKind)}
              className="h-9 rounded-md border border-hair bg-surface px-2 text-sm"
            >
              {KINDS.map(([value, label]) => (
                <option key={value} value={value}>
                  {label}
                </option>
              ))}
            </select>
          </div>
          {state.files.length === 0 ? (
            <div className="py-16 text-center">
              <p className="font-medium">No files found</p>
              <p className="text-sm text-ink-muted">
                Try adjusting your filters or upload some files to your channels
              </p>
            </div>
          ) : (
            <>
              <div className="grid grid-cols-[repeat(auto-fill,minmax(160px,1fr))] gap-3">
                {state.files.map((file) => (
                  <FileTile key={file.id} file={file} onNavigate={onNavigate} />
                ))}
              </div>
              {state.hasMore && token && (
                <button
                  type="button"
                  disabled={state.loadingMore}
                  onClick={() => void filesStore.loadMoreFiles(token)}
                  className="mx-auto mt-4 cursor-pointer rounded-md border border-hair px-4 py-1.5 text-sm disabled:opacity-50"
                >
                  {state.loadingMore ? "Loading..." : "Load More"}
                </button>
              )}
            </>
          )}
        </>
      )}
    </section>
  );
}

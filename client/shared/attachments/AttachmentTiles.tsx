// The queued files above an editor: preview, name, size and upload state of each. A failed
// file offers "Retry upload" unless trying again cannot help, and can always be removed.
import { useStore } from "@client/core/useStore";
import { Check, Loader2, RotateCw, X } from "lucide-react";
import type { AttachmentQueue } from "./attachmentQueue";
import { FileIcon } from "./FileIcon";
import { formatFileSize } from "./format";

export function AttachmentTiles({
  queue,
  onRetry,
}: {
  queue: AttachmentQueue;
  /** Uploads one failed file again; without it the next send tries again. */
  onRetry?: (id: string) => void;
}) {
  const files = useStore(queue, (state) => state.files);
  if (files.length === 0) return null;
  return (
    <ul aria-label="Queued files" className="flex flex-wrap gap-2 pb-1">
      {files.map((entry) => (
        <li
          key={entry.id}
          data-status={entry.status}
          className="relative flex w-[200px] max-w-[200px] flex-col gap-1 rounded-md border border-hair bg-surface-sunken p-2 text-xs"
        >
          <div className="flex items-center gap-2">
            {entry.file.type.startsWith("image/") ? (
              <img src={entry.previewUrl} alt="" className="h-10 w-10 shrink-0 rounded object-cover" />
            ) : (
              <FileIcon contentType={entry.file.type} size={28} />
            )}
            <div className="min-w-0 flex-1">
              <div className="truncate font-medium" title={entry.name}>
                {entry.name}
              </div>
              <div className="text-ink-muted">{formatFileSize(entry.size)}</div>
            </div>
            {entry.status === "uploading" && (
              <Loader2 aria-label="Uploading" size={14} className="animate-spin" />
            )}
            {entry.status === "success" && <Check aria-label="Uploaded" size={14} className="text-success" />}
            {entry.status === "error" && !entry.refused && onRetry && (
              <button
                type="button"
                aria-label="Retry upload"
                title="Retry upload"
                onClick={() => onRetry(entry.id)}
                className="cursor-pointer rounded p-0.5 hover:bg-hover"
              >
                <RotateCw size={12} />
              </button>
            )}
            {entry.status !== "uploading" && (
              <button
                type="button"
                aria-label="Remove file"
                title="Remove file"
                onClick={() => queue.removeFile(entry.id)}
                className="cursor-pointer rounded p-0.5 hover:bg-hover"
              >
                <X size={12} />
              </button>
            )}
          </div>
          {entry.status === "uploading" && (
            <div
              className="h-1 overflow-hidden rounded bg-hair"
              role="progressbar"
              aria-label="Upload progress"
            >
              <div className="h-full w-1/3 animate-pulse bg-primary" />
            </div>
          )}
          {entry.status === "error" && (
            <div role="alert" className="flex flex-col gap-0.5 text-danger">
              <span className="w-fit rounded bg-danger-soft px-1 font-semibold">Error</span>
              <span className="break-words">{entry.error}</span>
            </div>
          )}
        </li>
      ))}
    </ul>
  );
}

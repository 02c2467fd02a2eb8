// One attachment of a message: image tile, video, audio player or file card.

import { Download } from "lucide-react";
import { useImageViewer } from "../ImageViewer";
import type { Attachment } from "../records/types";
import { CustomAudioPlayer } from "./CustomAudioPlayer";
import { downloadFile } from "./download";
import { FileIcon } from "./FileIcon";
import { formatFileSize, httpUrl } from "./format";

export interface AttachmentViewProps {
  attachment: Attachment;
  compact?: boolean;
  imageGroup?: Attachment[];
}

const isImage = (a: Attachment) => a.contentType.toLowerCase().startsWith("image/");

export function AttachmentView({ attachment, compact = false, imageGroup }: AttachmentViewProps) {
  const viewer = useImageViewer();
  const type = attachment.contentType.toLowerCase();
  const url = httpUrl(attachment.url);
  if (!compact && url && type.startsWith("image/")) {
    const open = () => {
      const images = (imageGroup ?? []).filter((a) => isImage(a) && httpUrl(a.url));
      const at = images.findIndex((a) => a.id === attachment.id);
      if (images.length > 1 && at >= 0)
        viewer.openImages(
          images.map((a) => ({ url: a.url, name: a.name })),
          at,
        );
      else viewer.openImage(url, attachment.name);
    };
    return (
      <button
        type="button"
        onClick={open}
        aria-label={`Open image ${attachment.name}`}
        className="group relative h-[200px] w-[200px] cursor-zoom-in overflow-hidden rounded-lg border border-hair"
      >
        <img src={url} alt={attachment.name} loading="lazy" className="h-full w-full object-cover" />
        <span className="absolute inset-x-0 bottom-0 hidden truncate bg-black/60 px-2 py-1 text-left text-xs text-white group-hover:block">
          {attachment.name}
        </span>
      </button>
    );
  }
  if (!compact && url && type.startsWith("video/")) {
    return (
      <figure className="flex max-w-md flex-col gap-1">
        {/* biome-ignore lint/a11y/useMediaCaption: shared clips carry no captions */}
        <video
          controls
          playsInline
          preload="auto"
          className="max-h-[250px] rounded-lg bg-black"
          onError={(e) =>
            console.error("Video playback error:", {
              url: attachment.url,
              contentType: attachment.contentType,
              error: e.currentTarget.error,
            })
          }
        >
          <source src={url} type={attachment.contentType} />
          Your browser does not support the video tag.
        </video>
        <figcaption className="text-xs text-ink-muted">
          {attachment.name} · {formatFileSize(attachment.size)}
        </figcaption>
      </figure>
    );
  }
  if (!compact && type.startsWith("audio/")) {
    return (
      // A new address (the rendition arriving) is a new player: an audio element keeps its source.
      <CustomAudioPlayer
        key={attachment.transcodedUrl || attachment.url}
        url={attachment.transcodedUrl || attachment.url}
        contentType={attachment.transcodedContentType || attachment.contentType}
      />
    );
  }
  return (
    <div className="flex w-full max-w-xs items-center gap-2 rounded-lg border border-hair bg-surface px-3 py-2">
      <FileIcon contentType={attachment.contentType} size={24} />
      <div className="min-w-0 flex-1">
        <div className="truncate text-sm font-medium" title={attachment.name}>
          {attachment.name}
        </div>
        <div className="text-xs text-ink-muted">{formatFileSize(attachment.size)}</div>
      </div>
      {url && (
        <a
          href={url}
          download={attachment.name}
          // A link elsewhere, or one opened in a new window, never replaces the client.
          target="_blank"
          rel="noopener noreferrer"
          onClick={(event) => {
            event.preventDefault();
            void downloadFile(url, attachment.name);
          }}
          aria-label="Download file"
          title="Download file"
          className="rounded p-1 text-ink-muted hover:bg-hover hover:text-ink"
        >
          <Download size={16} />
        </a>
      )}
    </div>
  );
}

/** The attachments of one message or reply: one stacked, several wrapping in a row. */
export function AttachmentList({ attachments }: { attachments: Attachment[] }) {
  if (attachments.length === 0) return null;
  return (
    <div className={`mt-1 flex gap-2 ${attachments.length > 1 ? "flex-row flex-wrap" : "flex-col"}`}>
      {attachments.map((attachment, index) => (
        <AttachmentView key={attachment.id || index} attachment={attachment} imageGroup={attachments} />
      ))}
    </div>
  );
}

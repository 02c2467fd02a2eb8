import { cn } from "@client/core/ui/cn";
import { useStore } from "@client/core/useStore";
import { InitialsAvatar } from "@client/shared/Avatar";
import type { ChatMessage } from "@client/shared/records";
import { highlighterReady } from "@client/shared/richtext/highlighter";
import { renderMessageHtml } from "@client/shared/richtext/renderMessageHtml";
import { useUser } from "@client/shared/useUser";
import { Bookmark, Paperclip, Phone, Pin, Video } from "lucide-react";
import { MessageBlocks, votePoll } from "../blocks";
import { APP_LOGOS, safeImageUrl } from "../view/appLogos";
import { type CallEvent, callChipParts } from "../view/callEvents";
import { authorInitials, authorTone, personInitials } from "./author";
import { useMessageActions } from "./messageActions";
import { usePaneServices } from "./services";

/** The only place message HTML enters the page: always through the renderer's sanitiser. */
export function MessageHtml({ text, className }: { text: string; className?: string }) {
  // Draws again once the highlighter arrives, so code blocks shown plain get their colours.
  useStore(highlighterReady);
  const html = renderMessageHtml(text);
  return (
    <div
      className={cn("message-body", className)}
      // biome-ignore lint/security/noDangerouslySetInnerHtml: renderMessageHtml sanitises to the editor's element set
      dangerouslySetInnerHTML={{ __html: html }}
    />
  );
}

const bodyStyle = cn(
  "min-w-0 break-words text-sm leading-relaxed text-ink",
  "[&_p]:my-0 [&_p:empty]:min-h-[1em] [&_a]:text-signal-strong [&_a]:underline [&_ul]:list-disc [&_ol]:list-decimal",
  "[&_ul]:pl-5 [&_ol]:pl-5 [&_pre]:my-1 [&_pre]:overflow-x-auto [&_pre]:rounded-md [&_pre]:bg-surface-sunken",
  "[&_pre]:p-3 [&_code]:font-mono [&_code]:text-[0.85em] [&_:not(pre)>code]:rounded",
  "[&_:not(pre)>code]:bg-surface-sunken [&_:not(pre)>code]:px-1 [&_:not(pre)>code]:py-0.5",
  "[&_.mention]:rounded [&_.mention]:bg-signal-soft [&_.mention]:px-1 [&_.mention]:font-medium",
  "[&_.mention]:text-signal-strong",
);

/** App and poll messages: their blocks, with the vote as the buttons' action. */
function StructuredBody({ message }: { message: ChatMessage }) {
  const { store, api } = usePaneServices();
  const { channelId, token, currentUserId } = useMessageActions();
  return (
    <MessageBlocks
      blocks={message.blocks}
      pollData={message.pollData}
      currentUserId={currentUserId}
      onAction={(actionId, value) =>
        votePoll({ api, store, token, channelId, messageId: message.id }, actionId, value)
      }
    />
  );
}

export function MessageBody({ message }: { message: ChatMessage }) {
  if (Array.isArray(message.blocks) && message.blocks.length > 0) return <StructuredBody message={message} />;
  return <MessageHtml text={message.text} className={bodyStyle} />;
}

const SAFE_LINK = /^https?:\/\//i;

/** Files as plain links by name; previews and players come with the attachment view. */
export function AttachmentLinks({ attachments }: { attachments: ChatMessage["attachments"] }) {
  if (attachments.length === 0) return null;
  return (
    <ul className={cn("mt-1 flex gap-2", attachments.length > 1 ? "flex-wrap" : "flex-col")}>
      {attachments.map((attachment, index) => {
        const name = attachment.name || "Attachment";
        const url = attachment.url?.trim() ?? "";
        return (
          <li key={attachment.id || `${index}`}>
            {SAFE_LINK.test(url) ? (
              <a
                href={url}
                target="_blank"
                rel="noopener noreferrer"
                className="inline-flex items-center gap-1.5 rounded-md border border-hair bg-surface px-2 py-1 text-sm text-ink hover:bg-hover"
              >
                <Paperclip aria-hidden size={14} />
                {name}
              </a>
            ) : (
              <span className="inline-flex items-center gap-1.5 text-sm text-ink-muted">
                <Paperclip aria-hidden size={14} />
                {name}
              </span>
            )}
          </li>
        );
      })}
    </ul>
  );
}

export function MessageAvatar({ message, size = 40 }: { message: ChatMessage; size?: number }) {
  const { token, currentUserId } = useMessageActions();
  const { users } = usePaneServices();
  const user = useUser(message.isBot ? null : message.userId, token, users);
  if (message.isBot) {
    const logo = (message.botName && APP_LOGOS[message.botName]) || safeImageUrl(message.botAvatarUrl);
    if (logo)
      return (
        <img
          src={logo}
          alt=""
          width={size}
          height={size}
          className="shrink-0 rounded-md object-cover"
          referrerPolicy="no-referrer"
        />
      );
  }
  return (
    <InitialsAvatar
      colourKey={message.userId || "unknown"}
      currentUserId={currentUserId}
      tone={authorTone(message)}
      initials={authorInitials(message, user)}
      size={size}
    />
  );
}

function ParticipantAvatar({ userId }: { userId: string }) {
  const { token, currentUserId } = useMessageActions();
  const { users } = usePaneServices();
  const user = useUser(userId, token, users);
  return (
    <InitialsAvatar
      colourKey={userId}
      currentUserId={currentUserId}
      initials={personInitials(userId, user)}
      size={20}
      className="ring-2 ring-surface"
    />
  );
}

export function ThreadSummary({ message }: { message: ChatMessage }) {
  const { openThread } = useMessageActions();
  if (!(message.threadCount > 0)) return null;
  return (
    <button
      type="button"
      onClick={() => openThread(message.id, message.text)}
      className="mt-1 inline-flex cursor-pointer items-center gap-2 rounded-md px-1.5 py-1 text-xs hover:bg-hover"
    >
      <span className="flex -space-x-1.5">
        {message.threadParticipantIds.slice(0, 3).map((id) => (
          <ParticipantAvatar key={id} userId={id} />
        ))}
      </span>
      <span className="font-semibold text-signal-strong">
        {message.threadCount} {message.threadCount === 1 ? "reply" : "replies"}
      </span>
      <span className="text-ink-muted">View thread</span>
    </button>
  );
}

export function MessageMarks({ pinned, bookmarked }: { pinned: boolean; bookmarked: boolean }) {
  if (!pinned && !bookmarked) return null;
  return (
    <span className="absolute right-3 top-1 flex gap-1 text-ink-muted">
      {pinned ? <Pin aria-label="Pinned" role="img" size={12} /> : null}
      {bookmarked ? <Bookmark aria-label="Bookmarked" role="img" size={12} /> : null}
    </span>
  );
}

export interface CallChipProps {
  event: CallEvent;
  /** The message's time: the start's, or a lone end's. */
  at: number;
  callEnded?: boolean;
  callDurationLabel?: string;
}

/** A call's start (folded with its end) or a lone end, in one line. */
export function CallChip({ event, at, callEnded, callDurationLabel }: CallChipProps) {
  const video = event.kind === "started" && event.media === "video";
  const Icon = video ? Video : Phone;
  const [title, time, outcome] = callChipParts(event, at, { callEnded, callDurationLabel });
  return (
    <div
      data-part="call-chip"
      className="my-1 ml-4 inline-flex items-center gap-2 rounded-full border border-hair bg-surface-sunken px-3 py-1 text-xs text-ink-muted"
    >
      <Icon aria-hidden size={14} />
      <span>
        <span className="font-semibold text-ink">{title}</span>
        {` · ${time} · ${outcome}`}
      </span>
    </div>
  );
}

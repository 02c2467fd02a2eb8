// One reply of a thread: author line, body, attachments, the author's edit and delete,
// and reactions that follow the realtime list while keeping the order shown.

import { ConfirmDialog } from "@client/core/ui/ConfirmDialog";
import { cn } from "@client/core/ui/cn";
import { InitialsAvatar } from "@client/shared/Avatar";
import { fullNameOf } from "@client/shared/avatar";
import { ReactionPicker } from "@client/shared/ReactionPicker";
import {
  type Attachment,
  applyLocalReaction,
  mergeReactionOrder,
  type ReactionOp,
  type ReactionSummary,
  type ThreadReply,
  toAttachment,
  toReactionSummaries,
  withCurrentUser,
} from "@client/shared/records";
import { InlineRichEditor } from "@client/shared/richtext/InlineRichEditor";
import type { UserRecord } from "@client/shared/userCache";
import { useUser } from "@client/shared/useUser";
import { Pencil, SmilePlus, Trash2 } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { authorName, personInitials } from "../pane/author";
import { AttachmentLinks, MessageHtml } from "../pane/MessageParts";
import { ReactionsRow } from "../pane/ReactionsRow";
import { FailedSend, PendingSend } from "../pane/SendState";
import { useEditAndDelete } from "../pane/useEditAndDelete";
import { useThreadServices } from "./services";

export interface ThreadReplyItemProps {
  reply: ThreadReply;
  channelId: string;
  currentUserId: string | null;
  token: string | null;
  onRetry: (reply: ThreadReply) => void;
  onOpenProfile: (userId: string) => void;
  /** Marked as the reply that was looked for (a search hit). */
  highlighted?: boolean;
}

const TIME = new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit" });

type Fields = Record<string, unknown>;

/** The `author` the service sent, read as a user record; null when it sent none. */
function authorRecord(author: unknown): UserRecord | null {
  if (typeof author !== "object" || author === null) return null;
  const fields = author as Fields;
  const text = (camel: string, snake: string) => {
    const value = fields[camel] ?? fields[snake];
    return typeof value === "string" ? value : "";
  };
  const firstName = text("firstName", "first_name");
  const lastName = text("lastName", "last_name");
  return {
    id: String(fields.id ?? ""),
    firstName,
    lastName,
    fullName: text("fullName", "full_name") || fullNameOf({ firstName, lastName }),
  } as UserRecord;
}

function replyAttachments(list: unknown[]): Attachment[] {
  return list
    .filter((entry): entry is Fields => typeof entry === "object" && entry !== null)
    .map(toAttachment);
}

export function ThreadReplyItem({
  reply,
  channelId,
  currentUserId,
  token,
  onRetry,
  onOpenProfile,
  highlighted = false,
}: ThreadReplyItemProps) {
  const { api, events, users, connection } = useThreadServices();
  const sent = authorRecord(reply.author);
  // Only without the author the service sent is the user looked up; a record already in the
  // cache is newer than the reply (a name changed since is applied there live).
  const cached = useUser(reply.userId, sent ? null : token, users);
  const user = cached ?? sent ?? undefined;
  const who = { userId: reply.userId, isBot: false, botName: null };
  const name = authorName(who, currentUserId, user);
  const initials = personInitials(reply.userId, user);
  const pending = reply._optimistic === true || reply._failed === true;
  const isAuthor = Boolean(currentUserId) && reply.userId === currentUserId;

  const [hovered, setHovered] = useState(false);
  const {
    editing,
    setEditing,
    saving,
    editError,
    setEditError,
    deleteOpen,
    setDeleteOpen,
    deleteError,
    setDeleteError,
    saveEdit: save,
    confirmDelete,
  } = useEditAndDelete({
    edit: (html) => api.withStoredToken.editThreadReply(channelId, reply.id, html),
    remove: () => api.withStoredToken.deleteThreadReply(channelId, reply.id),
    editFailure: "Failed to edit thread reply",
    deleteFailure: "Failed to delete thread reply",
  });
  const [picker, setPicker] = useState<"row" | "toolbar" | null>(null);

  const initial = useMemo(
    () => toReactionSummaries(reply.reactions, currentUserId),
    [reply.reactions, currentUserId],
  );
  const [reactions, setReactions] = useState<ReactionSummary[]>(initial);
  const shown = useRef(reactions);
  shown.current = reactions;
  useEffect(() => setReactions(initial), [initial]);
  useEffect(
    () =>
      events.on("reactionToggled", (channel, messageId, list) => {
        if (channel !== channelId || messageId !== reply.id) return;
        setReactions(mergeReactionOrder(shown.current, withCurrentUser(list, currentUserId)));
      }),
    [events, channelId, reply.id, currentUserId],
  );

  if (reply.deleted) {
    return (
      <div data-reply-id={reply.id} className="px-4 py-1 text-sm italic text-ink-muted">
        [Message deleted]
      </div>
    );
  }

  const react = (emoji: string, fromPicker: boolean) => {
    if (!currentUserId) return;
    const kept = shown.current;
    const current = kept.find((reaction) => reaction.emoji === emoji);
    const op: ReactionOp = fromPicker || !current?.hasCurrentUser ? "add" : "remove";
    setReactions(applyLocalReaction(kept, emoji, op, currentUserId));
    api.withStoredToken.toggleReaction(channelId, reply.id, emoji, op).catch((error: unknown) => {
      console.error(
        fromPicker ? "Failed to add reaction to thread:" : "Failed to toggle reaction on thread:",
        error,
      );
      setReactions(kept);
    });
  };

  const saveEdit = (html: string) => {
    console.log("[ThreadReplyItem] Saving edit with content:", html);
    return save(html);
  };

  const pickerFor = (place: "row" | "toolbar") => ({
    open: picker === place,
    onOpenChange: (open: boolean) => setPicker(open ? place : null),
    onSelect: (emoji: string) => react(emoji, true),
  });
  const openProfile = reply.userId ? () => onOpenProfile(reply.userId) : undefined;
  const showTools = (hovered || picker !== null) && !editing && !pending;

  return (
    // biome-ignore lint/a11y/noStaticElementInteractions: hovering only reveals the toolbar; its buttons are reachable by focus too
    <div
      data-reply-id={reply.id}
      data-highlighted={highlighted ? "true" : undefined}
      className={cn(
        "group relative flex gap-2.5 px-4 py-1.5 data-[highlighted]:bg-highlight-soft",
        hovered ? "bg-hover" : "",
        reply._optimistic ? "opacity-70" : "",
      )}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      onFocus={() => setHovered(true)}
    >
      <button
        type="button"
        // The initials it shows are part of its name, so speaking what is seen finds it.
        aria-label={`Profile of ${name}, ${initials}`}
        onClick={openProfile}
        className="h-8 shrink-0 cursor-pointer rounded-full"
      >
        <InitialsAvatar
          colourKey={reply.userId || "unknown"}
          currentUserId={currentUserId}
          initials={initials}
          size={32}
        />
      </button>
      <div className="min-w-0 flex-1">
        <div className="flex flex-wrap items-baseline gap-x-2">
          <button
            type="button"
            onClick={openProfile}
            className="cursor-pointer text-sm font-semibold text-ink hover:underline"
          >
            {name}
          </button>
          <time dateTime={new Date(reply.timestamp).toISOString()} className="text-xs text-ink-muted">
            {TIME.format(reply.timestamp)}
          </time>
          {reply._failed ? (
            <FailedSend error={reply._error} onRetry={() => onRetry(reply)} />
          ) : reply._optimistic ? (
            <PendingSend connection={connection} />
          ) : reply.edited ? (
            <span className="text-xs text-ink-muted">(edited)</span>
          ) : null}
        </div>
        {editing ? (
          <InlineRichEditor
            storedHtml={reply.text}
            // Only the author edits a message, so a change underneath comes from another window of theirs.
            changedBy="you"
            placeholder="Edit reply..."
            saving={saving}
            error={editError}
            onSave={saveEdit}
            onCancel={() => {
              setEditing(false);
              setEditError(null);
            }}
          />
        ) : (
          <MessageHtml text={reply.text} className="message-body min-w-0 break-words text-sm text-ink" />
        )}
        {/* Previews and players for a reply's files plug in here with the attachment view. */}
        <AttachmentLinks attachments={replyAttachments(reply.attachments)} />
        {reactions.length > 0 && !pending ? (
          <ReactionsRow
            reactions={reactions}
            popping={null}
            onToggle={(emoji) => react(emoji, false)}
            addButton={
              <ReactionPicker {...pickerFor("row")}>
                <button
                  type="button"
                  aria-label="Add reaction"
                  title="Add reaction"
                  className="flex h-6 w-6 cursor-pointer items-center justify-center rounded-full border border-hair text-ink-muted hover:bg-hover"
                >
                  <SmilePlus aria-hidden size={13} />
                </button>
              </ReactionPicker>
            }
          />
        ) : null}
      </div>
      {showTools ? (
        <div className="absolute right-3 top-0 flex -translate-y-1/3 gap-0.5 rounded-md border border-hair bg-surface p-0.5 shadow-sm">
          {/* A reply without reactions gets its first one here. */}
          <ReactionPicker {...pickerFor("toolbar")} side="top" align="end">
            <button
              type="button"
              aria-label="Add reaction"
              title="Add reaction"
              className="flex h-7 w-7 cursor-pointer items-center justify-center rounded text-ink-muted hover:bg-hover"
            >
              <SmilePlus aria-hidden size={14} />
            </button>
          </ReactionPicker>
          {isAuthor ? (
            <>
              <button
                type="button"
                aria-label="Edit reply"
                title="Edit reply"
                onClick={() => {
                  setEditError(null);
                  setEditing(true);
                }}
                className="flex h-7 w-7 cursor-pointer items-center justify-center rounded text-ink-muted hover:bg-hover"
              >
                <Pencil aria-hidden size={14} />
              </button>
              <button
                type="button"
                aria-label="Delete reply"
                title="Delete reply"
                onClick={() => {
                  setDeleteError(null);
                  setDeleteOpen(true);
                }}
                className="flex h-7 w-7 cursor-pointer items-center justify-center rounded text-danger hover:bg-hover"
              >
                <Trash2 aria-hidden size={14} />
              </button>
            </>
          ) : null}
        </div>
      ) : null}
      <ConfirmDialog
        open={deleteOpen}
        onOpenChange={setDeleteOpen}
        title="Delete Reply"
        description="Are you sure you want to delete this reply? This action cannot be undone."
        error={deleteError}
        confirmLabel="Delete"
        onConfirm={confirmDelete}
      />
    </div>
  );
}

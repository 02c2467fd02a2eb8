import { ConfirmDialog } from "@client/core/ui/ConfirmDialog";
import { cn } from "@client/core/ui/cn";
import { useStore } from "@client/core/useStore";
import { AttachmentList } from "@client/shared/attachments";
import { ReactionPicker } from "@client/shared/ReactionPicker";
import type { ChatMessage } from "@client/shared/records";
import { InlineRichEditor } from "@client/shared/richtext/InlineRichEditor";
import { useUser } from "@client/shared/useUser";
import { type FocusEvent, type MouseEvent, memo, useEffect, useState } from "react";
import { callEventOf } from "../view/timelineRows";
import { authorInitials, authorName } from "./author";
import { useIsHovered } from "./hoverState";
import { CallChip, MessageAvatar, MessageBody, MessageMarks, ThreadSummary } from "./MessageParts";
import { AddReactionButton, MessageToolbar } from "./MessageToolbar";
import { useMessageActions } from "./messageActions";
import { ReactionsRow } from "./ReactionsRow";
import { FailedSend, PendingSend } from "./SendState";
import { usePaneServices } from "./services";
import { useEditAndDelete } from "./useEditAndDelete";
import { useReactionToggle } from "./useReactionToggle";

export interface MessageItemProps {
  message: ChatMessage;
  showHeader: boolean;
  isPinned: boolean;
  isBookmarked: boolean;
  callEnded?: boolean;
  callDurationLabel?: string;
  currentUserId: string | null;
  /** Briefly marked after a jump to this message. */
  highlighted?: boolean;
  /** Told when inline editing starts and ends, so the list keeps an edited row in the page. */
  onEditingChange?: (messageId: string, editing: boolean) => void;
  /** The id its row's label takes: who wrote the message and when, for the row being read out. */
  labelId?: string;
}

const TIME = new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit" });

/** The store's copy of a message when it holds one, so that a change redraws only this item. */
function useLiveMessage(given: ChatMessage): ChatMessage {
  const { store } = usePaneServices();
  const live = useStore(store, (snapshot) => snapshot.messages.get(given.id));
  return live ?? given;
}

/**
 * The author and time of a deleted message or a call as its row's name ("Bea Rowe, 14:02"), as
 * a regular message gives its own. Hidden: a name may be taken from hidden text, and the row's
 * content is not read twice.
 */
function RowLabel({
  id,
  message,
  currentUserId,
}: {
  id?: string;
  message: ChatMessage;
  currentUserId: string | null;
}) {
  const { users } = usePaneServices();
  const { token } = useMessageActions();
  const user = useUser(message.isBot ? null : message.userId, token, users);
  if (!id) return null;
  return (
    <span id={id} hidden>
      {`${authorName(message, currentUserId, user)}, ${TIME.format(message.timestamp)}`}
    </span>
  );
}

function MessageItemView(props: MessageItemProps) {
  const message = useLiveMessage(props.message);
  const call = callEventOf(message);
  if (message.deleted) {
    return (
      <>
        <RowLabel id={props.labelId} message={message} currentUserId={props.currentUserId} />
        <div data-message-id={message.id} className="px-4 py-1 pl-[4.25rem]">
          <div className="inline-block rounded-md bg-surface-sunken px-3 py-1.5 text-sm italic text-ink-muted">
            [Message deleted]
          </div>
        </div>
      </>
    );
  }
  if (call) {
    if (call.kind !== "started" && call.kind !== "ended") return null;
    return (
      <>
        <RowLabel id={props.labelId} message={message} currentUserId={props.currentUserId} />
        <div data-message-id={message.id}>
          <CallChip
            event={call}
            at={message.timestamp}
            callEnded={props.callEnded}
            callDurationLabel={props.callDurationLabel}
          />
        </div>
      </>
    );
  }
  return <RegularMessage {...props} message={message} />;
}

type PickerPlace = "row" | "toolbar" | null;

function RegularMessage({
  message,
  showHeader,
  isPinned,
  isBookmarked,
  currentUserId,
  highlighted,
  onEditingChange,
  labelId,
}: MessageItemProps) {
  const { api, users, connection } = usePaneServices();
  const actions = useMessageActions();
  const { hover, channelId, token } = actions;
  const hovered = useIsHovered(hover, message.id);
  const user = useUser(message.isBot ? null : message.userId, token, users);
  const { react, popping } = useReactionToggle(message.id);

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
    saveEdit,
    confirmDelete,
  } = useEditAndDelete({
    edit: (html) => api.withStoredToken.editMessage(channelId, message.id, html),
    remove: () => api.withStoredToken.deleteMessage(channelId, message.id),
    editFailure: "Failed to edit message",
    deleteFailure: "Failed to delete message",
  });
  useEffect(() => {
    if (!editing || !onEditingChange) return;
    onEditingChange(message.id, true);
    return () => onEditingChange(message.id, false);
  }, [editing, onEditingChange, message.id]);
  const [picker, setPicker] = useState<PickerPlace>(null);

  const name = authorName(message, currentUserId, user);
  const isAuthor = Boolean(currentUserId) && message.userId === currentUserId;
  const hasBlocks = Array.isArray(message.blocks) && message.blocks.length > 0;
  const editable = !(message.isBot && hasBlocks);
  const time = TIME.format(message.timestamp);
  const state = message._failed ? (
    <FailedSend error={message._error} onRetry={() => actions.retry(message.id)} />
  ) : message._optimistic ? (
    <PendingSend connection={connection} />
  ) : message.edited ? (
    <span className="text-xs text-ink-muted">(edited)</span>
  ) : null;

  const leave = (event: MouseEvent<HTMLDivElement>) => {
    if (picker) return;
    const next = event.relatedTarget;
    if (next instanceof Node && event.currentTarget.contains(next)) return;
    hover.release(message.id);
  };
  const blur = (event: FocusEvent<HTMLDivElement>) => {
    if (picker || deleteOpen) return;
    const next = event.relatedTarget;
    if (next instanceof Node && event.currentTarget.contains(next)) return;
    hover.release(message.id);
  };

  const pickerFor = (place: Exclude<PickerPlace, null>) => ({
    open: picker === place,
    onOpenChange: (open: boolean) => setPicker(open ? place : null),
    onSelect: (emoji: string) => react(emoji, "picker"),
  });

  const hasReactions = message.reactions.length > 0;
  const openProfile =
    message.isBot || !message.userId ? undefined : () => actions.openProfile(message.userId);

  return (
    <>
      {labelId ? <span id={labelId} hidden>{`${name}, ${time}`}</span> : null}
      {/* biome-ignore lint/a11y/noStaticElementInteractions: hovering only reveals the toolbar; its buttons are reachable by focus too */}
      <div
        data-message-id={message.id}
        data-highlighted={highlighted ? "true" : undefined}
        className={cn(
          "group relative flex gap-3 px-4 py-0.5 transition-colors data-[highlighted]:bg-highlight-soft",
          showHeader ? "mt-2 pt-1.5" : "",
          hovered ? "bg-hover" : "",
          message._optimistic ? "opacity-70" : "",
        )}
        onMouseEnter={() => hover.set(message.id)}
        onMouseLeave={leave}
        onFocus={() => hover.set(message.id)}
        onBlur={blur}
      >
        <div className="w-10 shrink-0">
          {showHeader ? (
            openProfile ? (
              <button
                type="button"
                // The initials it shows are part of its name, so speaking what is seen finds it.
                aria-label={`Profile of ${name}, ${authorInitials(message, user)}`}
                className="cursor-pointer rounded-full"
                onClick={openProfile}
              >
                <MessageAvatar message={message} />
              </button>
            ) : (
              <MessageAvatar message={message} />
            )
          ) : hovered ? (
            <time
              dateTime={new Date(message.timestamp).toISOString()}
              className="block pt-0.5 text-[10px] text-ink-muted"
            >
              {time}
            </time>
          ) : null}
        </div>
        <div className="min-w-0 flex-1">
          {showHeader ? (
            <div className="flex flex-wrap items-baseline gap-x-2">
              {openProfile ? (
                <button
                  type="button"
                  onClick={openProfile}
                  className="cursor-pointer text-sm font-semibold text-ink hover:underline"
                >
                  {name}
                </button>
              ) : (
                <span className="text-sm font-semibold text-ink">{name}</span>
              )}
              {message.isBot ? (
                <span className="rounded bg-surface-sunken px-1 text-[10px] font-semibold uppercase text-ink-muted">
                  App
                </span>
              ) : null}
              <time dateTime={new Date(message.timestamp).toISOString()} className="text-xs text-ink-muted">
                {time}
              </time>
              {state}
            </div>
          ) : null}
          {editing ? (
            <InlineRichEditor
              storedHtml={message.text}
              // Only the author edits a message, so a change underneath comes from another window of theirs.
              changedBy="you"
              saving={saving}
              error={editError}
              onSave={saveEdit}
              onCancel={() => {
                setEditing(false);
                setEditError(null);
              }}
            />
          ) : (
            <MessageBody message={message} />
          )}
          {/* A follow-up has no header of its own: where its send stands, or that it was edited,
            follows its own text, so it is never read as the message above's. */}
          {!showHeader && state && !editing ? (
            <div data-part="message-state" className="flex items-baseline gap-2">
              {state}
            </div>
          ) : null}
          <AttachmentList attachments={message.attachments} />
          {hasReactions ? (
            <ReactionsRow
              reactions={message.reactions}
              popping={popping}
              onToggle={(emoji) => react(emoji, "toggle")}
              addButton={
                <ReactionPicker {...pickerFor("row")}>
                  <AddReactionButton className="h-6 w-6 rounded-full border border-hair" />
                </ReactionPicker>
              }
            />
          ) : null}
          <ThreadSummary message={message} />
        </div>
        <MessageMarks pinned={isPinned} bookmarked={isBookmarked} />
        {hovered && !editing ? (
          <MessageToolbar
            hasReplies={message.threadCount > 0}
            isAuthor={isAuthor}
            editable={editable}
            pinned={isPinned}
            bookmarked={isBookmarked}
            addReaction={
              hasReactions ? (
                <AddReactionButton onClick={() => setPicker("row")} />
              ) : (
                <ReactionPicker {...pickerFor("toolbar")} side="top" align="end">
                  <AddReactionButton />
                </ReactionPicker>
              )
            }
            onReact={(emoji) => react(emoji, "toggle")}
            onThread={() => actions.openThread(message.id, message.text)}
            onEdit={() => {
              setEditError(null);
              setEditing(true);
            }}
            onDelete={() => {
              setDeleteError(null);
              setDeleteOpen(true);
            }}
            onPin={() => actions.togglePin(message.id)}
            onBookmark={() => actions.toggleBookmark(message.id)}
          />
        ) : null}
        <ConfirmDialog
          open={deleteOpen}
          onOpenChange={setDeleteOpen}
          title="Delete Message"
          description="Are you sure you want to delete this message? This action cannot be undone."
          error={deleteError}
          confirmLabel="Delete"
          onConfirm={confirmDelete}
        />
      </div>
    </>
  );
}

// What shapes an item; everything else it reads from its own store entry.
const MESSAGE_FIELDS = [
  "id",
  "text",
  "timestamp",
  "edited",
  "deleted",
  "_optimistic",
  "_failed",
  "_error",
  "blocks",
  "isBot",
  "botName",
  "botAvatarUrl",
  "pollData",
] as const satisfies ReadonlyArray<keyof ChatMessage>;
const ITEM_FIELDS = [
  "callEnded",
  "callDurationLabel",
  "isPinned",
  "isBookmarked",
  "currentUserId",
  "showHeader",
  "highlighted",
  "labelId",
] as const satisfies ReadonlyArray<keyof MessageItemProps>;

function sameItem(a: MessageItemProps, b: MessageItemProps): boolean {
  return (
    MESSAGE_FIELDS.every((field) => a.message[field] === b.message[field]) &&
    ITEM_FIELDS.every((field) => a[field] === b[field]) &&
    a.message.attachments.length === b.message.attachments.length
  );
}

/** One message of the list; redrawn by its own store entry, or when the fields that shape it change. */
export const MessageItem = memo(MessageItemView, sameItem);

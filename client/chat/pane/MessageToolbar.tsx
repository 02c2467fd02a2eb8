import { cn } from "@client/core/ui/cn";
import { Bookmark, BookmarkMinus, MessageSquare, Pencil, Pin, PinOff, SmilePlus, Trash2 } from "lucide-react";
import type { ButtonHTMLAttributes, ReactNode } from "react";

export function ToolButton({
  label,
  children,
  className,
  ...props
}: { label: string; children: ReactNode } & ButtonHTMLAttributes<HTMLButtonElement>) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      className={cn(
        "flex h-7 w-7 cursor-pointer items-center justify-center rounded-md text-ink-muted hover:bg-hover hover:text-ink",
        "disabled:cursor-not-allowed disabled:opacity-40",
        className,
      )}
      {...props}
    >
      {children}
    </button>
  );
}

export const QUICK_REACTIONS = ["👍", "✅"] as const;

export interface MessageToolbarProps {
  hasReplies: boolean;
  isAuthor: boolean;
  editable: boolean;
  pinned: boolean;
  bookmarked: boolean;
  /** The "Add reaction" button, wrapped by the host in its picker. */
  addReaction: ReactNode;
  onReact: (emoji: string) => void;
  onThread: () => void;
  onEdit: () => void;
  onDelete: () => void;
  onPin: () => void;
  onBookmark: () => void;
}

/** The actions of the hovered message, always in the same order. */
export function MessageToolbar(props: MessageToolbarProps) {
  return (
    <div
      role="toolbar"
      aria-label="Message actions"
      className="absolute -top-4 right-3 z-10 flex items-center gap-0.5 rounded-lg border border-hair bg-elevated p-0.5 shadow-pop"
    >
      {QUICK_REACTIONS.map((emoji) => (
        <ToolButton key={emoji} label={`React ${emoji}`} onClick={() => props.onReact(emoji)}>
          <span className="text-base leading-none">{emoji}</span>
        </ToolButton>
      ))}
      {props.addReaction}
      <ToolButton label={props.hasReplies ? "View thread" : "Start thread"} onClick={props.onThread}>
        <MessageSquare aria-hidden size={15} />
      </ToolButton>
      {props.isAuthor ? (
        <>
          <ToolButton
            label={props.editable ? "Edit message" : "Not editable"}
            disabled={!props.editable}
            onClick={props.onEdit}
          >
            <Pencil aria-hidden size={15} />
          </ToolButton>
          <ToolButton label="Delete message" onClick={props.onDelete} className="hover:text-danger">
            <Trash2 aria-hidden size={15} />
          </ToolButton>
        </>
      ) : null}
      <ToolButton label={props.pinned ? "Unpin message" : "Pin message"} onClick={props.onPin}>
        {props.pinned ? <PinOff aria-hidden size={15} /> : <Pin aria-hidden size={15} />}
      </ToolButton>
      <ToolButton
        label={props.bookmarked ? "Remove bookmark" : "Bookmark message"}
        onClick={props.onBookmark}
      >
        {props.bookmarked ? <BookmarkMinus aria-hidden size={15} /> : <Bookmark aria-hidden size={15} />}
      </ToolButton>
    </div>
  );
}

export function AddReactionButton(props: ButtonHTMLAttributes<HTMLButtonElement>) {
  return (
    <ToolButton label="Add reaction" {...props}>
      <SmilePlus aria-hidden size={15} />
    </ToolButton>
  );
}

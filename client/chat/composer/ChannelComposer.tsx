// The composer at the bottom of a channel: the editor, its buttons, the "/poll" command
// and the hand-over of a message to the send path.
import { cn } from "@client/core/ui/cn";
import { ReactionPicker } from "@client/shared/ReactionPicker";
import { Mic, Paperclip, SendHorizontal, Smile } from "lucide-react";
import { type FormEvent, type ReactNode, useEffect, useMemo, useRef, useState } from "react";
import type { Channel } from "../types";
import { composerPlaceholder, plainTextOf } from "./composerText";
import { MessageEditor } from "./MessageEditor";
import type { MessageEditorHandle } from "./MessageRichTextEditor";
import { type CreatePoll, PollDialog } from "./PollDialog";
import type { MentionMember, SlashCommand } from "./suggestions";

export type ComposerSendEvent = FormEvent | { preventDefault(): void } | null;

export interface ChannelComposerProps {
  channel: Pick<Channel, "id" | "name" | "isDm" | "dmOtherUserName" | "dmOtherUserEmail">;
  /** The held composer text (HTML), one value for all channels. */
  messageText: string;
  onMessageTextChange: (text: string) => void;
  /** The send path: the event, the uploaded attachment ids (absent when none) and the HTML. */
  onSendMessage: (event: ComposerSendEvent, attachmentIds?: string[], text?: string) => void;
  token: string | null;
  /** People offered after "@"; the nearest `MentionMembersProvider` when absent. */
  members?: readonly MentionMember[];
  createPoll: CreatePoll;
}

const SEND_ANIMATION_MS = 400;
const NOT_YET_FILES = "Attaching files is not available in this version yet";
const NOT_YET_VOICE = "Voice messages are not available in this version yet";

function IconButton({
  label,
  disabled,
  onClick,
  children,
}: {
  label: string;
  disabled?: boolean;
  onClick?: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      disabled={disabled}
      onClick={onClick}
      className="flex h-8 w-8 cursor-pointer items-center justify-center rounded-md text-ink-muted hover:bg-hover hover:text-ink disabled:cursor-not-allowed disabled:opacity-40"
    >
      {children}
    </button>
  );
}

/** A button that cannot work yet, with the reason as its tooltip. */
function NotYetButton({ label, reason, children }: { label: string; reason: string; children: ReactNode }) {
  return (
    <span title={reason} className="inline-flex">
      <IconButton label={label} disabled>
        {children}
      </IconButton>
    </span>
  );
}

export function ChannelComposer({
  channel,
  messageText,
  onMessageTextChange,
  onSendMessage,
  token,
  members,
  createPoll,
}: ChannelComposerProps) {
  const editorRef = useRef<MessageEditorHandle>(null);
  const [pollOpen, setPollOpen] = useState(false);
  const [sending, setSending] = useState(false);
  // Files arrive with the attachments feature; until then nothing is ever queued.
  const hasFiles = false;

  const latest = useRef({ onMessageTextChange });
  latest.current = { onMessageTextChange };

  const slashCommands = useMemo<SlashCommand[]>(
    () => [
      {
        id: "poll",
        title: "/poll",
        description: "Create a poll",
        icon: "\u{1F4CA}",
        action: () => {
          setPollOpen(true);
          latest.current.onMessageTextChange("");
        },
      },
    ],
    [],
  );

  useEffect(() => {
    if (!sending) return;
    const timer = setTimeout(() => setSending(false), SEND_ANIMATION_MS);
    return () => clearTimeout(timer);
  }, [sending]);

  const canSend = useMemo(() => plainTextOf(messageText).trim() !== "", [messageText]) || hasFiles;

  const submit = (event: ComposerSendEvent) => {
    event?.preventDefault();
    const html = editorRef.current?.getContent() || messageText;
    if (html !== messageText) onMessageTextChange(html);
    const text = plainTextOf(html).trim();
    if (text === "/poll") {
      setPollOpen(true);
      onMessageTextChange("");
      return;
    }
    if (!text && !hasFiles) return;
    setSending(true);
    onSendMessage(event, undefined, html);
  };

  return (
    <div className="flex flex-col gap-1.5">
      <form
        onSubmit={submit}
        aria-label="Message composer"
        className="flex flex-col gap-1 rounded-lg border border-hair-strong bg-surface px-3 py-2 focus-within:border-input-focus"
      >
        <MessageEditor
          ref={editorRef}
          surface="composer"
          placeholder={composerPlaceholder(channel)}
          content={messageText}
          onChange={onMessageTextChange}
          hasAttachments={hasFiles}
          slashCommands={slashCommands}
          members={members}
        />
        <div className="flex items-center gap-1">
          <NotYetButton label="Attach files" reason={NOT_YET_FILES}>
            <Paperclip aria-hidden size={16} />
          </NotYetButton>
          <NotYetButton label="Record voice message" reason={NOT_YET_VOICE}>
            <Mic aria-hidden size={16} />
          </NotYetButton>
          <ReactionPicker
            titlePrefix="Insert"
            side="top"
            onSelect={(emoji) => editorRef.current?.insertText(emoji)}
          >
            <button
              type="button"
              aria-label="Insert emoji"
              title="Insert emoji"
              className="flex h-8 w-8 cursor-pointer items-center justify-center rounded-md text-ink-muted hover:bg-hover hover:text-ink"
            >
              <Smile aria-hidden size={16} />
            </button>
          </ReactionPicker>
          <button
            type="submit"
            disabled={!canSend}
            className="ml-auto inline-flex h-8 cursor-pointer items-center gap-1.5 rounded-md bg-primary px-3 text-sm font-medium text-primary-foreground disabled:cursor-not-allowed disabled:opacity-50"
          >
            <SendHorizontal
              aria-hidden
              size={15}
              className={cn("transition-transform duration-[400ms]", sending && "translate-x-1")}
            />
            Send
          </button>
        </div>
      </form>
      <p className="px-1 text-[11px] text-ink-muted">
        <kbd className="font-sans font-semibold">Enter</kbd> to send ·{" "}
        <kbd className="font-sans font-semibold">Shift + Enter</kbd> for a new line
      </p>
      <PollDialog
        open={pollOpen}
        onOpenChange={setPollOpen}
        channelId={channel.id}
        token={token}
        createPoll={createPoll}
      />
    </div>
  );
}

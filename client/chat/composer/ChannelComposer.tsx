// The composer at the bottom of a channel: the editor, its buttons, the "/poll" command
// and the hand-over of a message to the send path.
import { useStore } from "@client/core/useStore";
import { AttachmentTiles, useAttachmentQueue } from "@client/shared/attachments";
import type { Attachment, Channel } from "@client/shared/records";
import { MessageEditor } from "@client/shared/richtext/MessageEditor";
import type { MessageEditorHandle } from "@client/shared/richtext/MessageRichTextEditor";
import { plainTextOf } from "@client/shared/richtext/plainText";
import type { MentionMember, SlashCommand } from "@client/shared/richtext/suggestions";
import { Mic, Paperclip } from "lucide-react";
import {
  type FormEvent,
  lazy,
  type ReactNode,
  Suspense,
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
} from "react";
import { InsertEmojiButton, SendButton } from "./ComposerButtons";
import { composerPlaceholder } from "./composerText";
import type { ComposerDrafts } from "./drafts";
import type { CreatePoll } from "./PollDialog";

export type ComposerSendEvent = FormEvent | { preventDefault(): void } | null;

export interface ChannelComposerProps {
  channel: Pick<Channel, "id" | "name" | "isDm" | "dmOtherUserName" | "dmOtherUserEmail">;
  /** Where the channel's draft is held; only the composer reads it, so typing renders nothing else. */
  drafts: ComposerDrafts;
  /** The send path: the event, the uploaded attachment ids (absent when none) and the HTML. */
  onSendMessage: (event: ComposerSendEvent, attachmentIds?: string[], text?: string) => void;
  token: string | null;
  /** People offered after "@"; the nearest `MentionMembersProvider` when absent. */
  members?: readonly MentionMember[];
  createPoll: CreatePoll;
}

const SEND_ANIMATION_MS = 400;

// The composer's dialogs arrive when first opened, not with the first screen.
const PollDialog = lazy(() => import("./PollDialog").then((m) => ({ default: m.PollDialog })));
const VoiceRecorderDialog = lazy(() =>
  import("./VoiceRecorderDialog").then((m) => ({ default: m.VoiceRecorderDialog })),
);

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

export function ChannelComposer({
  channel,
  drafts,
  onSendMessage,
  token,
  members,
  createPoll,
}: ChannelComposerProps) {
  const messageText = useStore(drafts, (all) => all.get(channel.id) ?? "");
  const onMessageTextChange = useCallback(
    (text: string) => drafts.set(channel.id, text),
    [drafts, channel.id],
  );
  const editorRef = useRef<MessageEditorHandle>(null);
  const [pollOpen, setPollOpen] = useState(false);
  const [sending, setSending] = useState(false);
  const [recording, setRecording] = useState(false);
  const queue = useAttachmentQueue(token);
  const picker = useRef<HTMLInputElement>(null);
  const hasFiles = queue.files.length > 0;
  // A file refused at once (too large) waits to be removed; it is nothing to send.
  const hasSendableFiles = queue.hasSendableFiles;
  const uploading = queue.isUploading;
  const target = { type: channel.isDm ? ("dm" as const) : ("channel" as const), targetId: channel.id };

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

  const canSend = useMemo(() => plainTextOf(messageText).trim() !== "", [messageText]) || hasSendableFiles;

  const submit = async (event: ComposerSendEvent) => {
    event?.preventDefault();
    const html = editorRef.current?.getContent() || messageText;
    if (html !== messageText) onMessageTextChange(html);
    const text = plainTextOf(html).trim();
    if (text === "/poll") {
      setPollOpen(true);
      onMessageTextChange("");
      return;
    }
    if (!text && !hasSendableFiles) return;
    if (uploading) return;
    let attachmentIds: string[] | undefined;
    if (hasSendableFiles) {
      // The text goes with the files that uploaded; a failed file stays on its tile with
      // its error, to be retried or removed.
      let uploaded: Attachment[];
      try {
        uploaded = await queue.uploadAll(target);
      } catch (error) {
        console.error("Failed to upload files:", error);
        return;
      }
      queue.removeUploaded(uploaded);
      if (uploaded.length > 0) attachmentIds = uploaded.map((a) => a.id);
      else if (!text) return;
    }
    setSending(true);
    onSendMessage(event, attachmentIds, html);
  };

  return (
    <div className="flex flex-col gap-1.5">
      <form
        onSubmit={submit}
        aria-label="Message composer"
        className="flex flex-col gap-1 rounded-lg border border-hair-strong bg-surface px-3 py-2 focus-within:border-input-focus"
      >
        <AttachmentTiles
          queue={queue}
          onRetry={(id) => void queue.retry(id, target).catch((error) => console.error(error))}
        />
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
          <input
            ref={picker}
            type="file"
            multiple
            hidden
            data-testid="attach-input"
            onChange={(e) => {
              queue.addFiles(e.target.files ?? []);
              e.target.value = "";
            }}
          />
          <IconButton label="Attach files" disabled={uploading} onClick={() => picker.current?.click()}>
            <Paperclip aria-hidden size={16} />
          </IconButton>
          <IconButton label="Record voice message" disabled={uploading} onClick={() => setRecording(true)}>
            <Mic aria-hidden size={16} />
          </IconButton>
          <InsertEmojiButton editorRef={editorRef} />
          <SendButton disabled={!canSend || uploading} sending={sending} />
        </div>
      </form>
      <p className="px-1 text-[11px] text-ink-muted">
        <kbd className="font-sans font-semibold">Enter</kbd> to send ·{" "}
        <kbd className="font-sans font-semibold">Shift + Enter</kbd> for a new line
      </p>
      <Suspense fallback={null}>
        {recording && (
          <VoiceRecorderDialog
            onClose={() => setRecording(false)}
            onRecorded={(file) => queue.addFiles([file])}
          />
        )}
        {pollOpen && (
          <PollDialog
            open
            onOpenChange={setPollOpen}
            channelId={channel.id}
            token={token}
            createPoll={createPoll}
          />
        )}
      </Suspense>
    </div>
  );
}

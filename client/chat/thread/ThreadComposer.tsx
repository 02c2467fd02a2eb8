// The reply box of a thread: the message editor, the emoji button and Send.

import { MessageEditor } from "@client/shared/richtext/MessageEditor";
import type { MessageEditorHandle } from "@client/shared/richtext/MessageRichTextEditor";
import { plainTextOf } from "@client/shared/richtext/plainText";
import { Paperclip } from "lucide-react";
import { type FormEvent, useMemo, useRef } from "react";
import { InsertEmojiButton, SendButton } from "../composer/ComposerButtons";
import { type ComposerDrafts, threadDraftKey, useDraft } from "../composer/drafts";

export interface ThreadComposerProps {
  /** Takes the reply's HTML; the composer is already cleared when it is called. */
  onSend: (html: string, attachmentIds: string[]) => void;
  /** Escape in the reply box that no suggestion list takes: the thread closes. */
  onEscape?: () => void;
  /** Where the thread's draft is kept between openings; the composer's own state without it. */
  drafts?: ComposerDrafts;
  channelId: string;
  parentMessageId: string;
}

const NOT_YET_FILES = "Attaching files is not available in this version yet";

export function ThreadComposer({
  onSend,
  onEscape,
  drafts,
  channelId,
  parentMessageId,
}: ThreadComposerProps) {
  const editorRef = useRef<MessageEditorHandle>(null);
  const [html, setHtml] = useDraft(drafts, threadDraftKey(channelId, parentMessageId));
  // The attachment queue plugs in here: queued files, their upload (target "thread") and ids.
  const hasFiles = false;
  const canSend = useMemo(() => plainTextOf(html).trim() !== "", [html]) || hasFiles;

  const submit = (event?: FormEvent) => {
    event?.preventDefault();
    const content = editorRef.current?.getContent() || html;
    if (!plainTextOf(content).trim() && !hasFiles) return;
    setHtml("");
    onSend(content, []);
  };

  return (
    <form
      onSubmit={submit}
      aria-label="Thread composer"
      className="m-3 flex flex-col gap-1 rounded-lg border border-hair-strong bg-surface px-3 py-2 focus-within:border-input-focus"
    >
      <MessageEditor
        ref={editorRef}
        surface="composer"
        placeholder="Reply in thread..."
        content={html}
        onChange={setHtml}
        hasAttachments={hasFiles}
        onEscape={onEscape}
      />
      <div className="flex items-center gap-1">
        <span title={NOT_YET_FILES} className="inline-flex">
          <button
            type="button"
            aria-label="Attach files"
            disabled
            className="flex h-8 w-8 items-center justify-center rounded-md text-ink-muted disabled:cursor-not-allowed disabled:opacity-40"
          >
            <Paperclip aria-hidden size={16} />
          </button>
        </span>
        <InsertEmojiButton editorRef={editorRef} />
        <SendButton disabled={!canSend} />
      </div>
    </form>
  );
}

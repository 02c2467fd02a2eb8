// The reply box of a thread: the message editor, the emoji button and Send.
import { ReactionPicker } from "@client/shared/ReactionPicker";
import { Paperclip, SendHorizontal, Smile } from "lucide-react";
import { type FormEvent, useMemo, useRef, useState } from "react";
import { plainTextOf } from "../composer/composerText";
import { MessageEditor } from "../composer/MessageEditor";
import type { MessageEditorHandle } from "../composer/MessageRichTextEditor";

export interface ThreadComposerProps {
  /** Takes the reply's HTML; the composer is already cleared when it is called. */
  onSend: (html: string, attachmentIds: string[]) => void;
}

const NOT_YET_FILES = "Attaching files is not available in this version yet";

export function ThreadComposer({ onSend }: ThreadComposerProps) {
  const editorRef = useRef<MessageEditorHandle>(null);
  const [html, setHtml] = useState("");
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
          <SendHorizontal aria-hidden size={15} />
          Send
        </button>
      </div>
    </form>
  );
}

// The buttons the channel's composer and a thread's reply box share.
import { cn } from "@client/core/ui/cn";
import { ReactionPicker } from "@client/shared/ReactionPicker";
import type { MessageEditorHandle } from "@client/shared/richtext/MessageRichTextEditor";
import { SendHorizontal, Smile } from "lucide-react";
import type { RefObject } from "react";

/** Opens the emoji picker; the chosen emoji goes into the editor at the caret. */
export function InsertEmojiButton({ editorRef }: { editorRef: RefObject<MessageEditorHandle | null> }) {
  return (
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
  );
}

/** The form's submit button; its arrow moves on while a send is under way. */
export function SendButton({ disabled, sending = false }: { disabled: boolean; sending?: boolean }) {
  return (
    <button
      type="submit"
      disabled={disabled}
      className="ml-auto inline-flex h-8 cursor-pointer items-center gap-1.5 rounded-md bg-primary px-3 text-sm font-medium text-primary-foreground disabled:cursor-not-allowed disabled:opacity-50"
    >
      <SendHorizontal
        aria-hidden
        size={15}
        className={cn("transition-transform duration-[400ms]", sending && "translate-x-1")}
      />
      Send
    </button>
  );
}

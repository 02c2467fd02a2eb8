import { Button } from "@client/core/ui/Button";
import { type KeyboardEvent, useState } from "react";
import { editableTextToHtml, htmlToEditableText } from "./editorText";

export interface InlineMessageEditorProps {
  initialHtml: string;
  onSave: (html: string) => void;
  onCancel: () => void;
  /** While a save is on its way. */
  saving?: boolean;
  error?: string | null;
}

/**
 * A plain-text stand-in for the rich editor when a message is edited in place. Enter saves,
 * Shift+Enter starts a new line, Escape cancels. An unchanged text saves the original HTML,
 * so its formatting survives.
 */
export function InlineMessageEditor({
  initialHtml,
  onSave,
  onCancel,
  saving,
  error,
}: InlineMessageEditorProps) {
  const [seed] = useState(() => htmlToEditableText(initialHtml));
  const [text, setText] = useState(seed);
  const blank = text.trim() === "";

  const save = () => {
    if (blank || saving) return;
    onSave(text === seed ? initialHtml : editableTextToHtml(text));
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      save();
    } else if (event.key === "Escape") {
      event.preventDefault();
      onCancel();
    }
  };

  return (
    <div className="mt-1 flex flex-col gap-2">
      <textarea
        aria-label="Edit message"
        placeholder="Edit message..."
        value={text}
        rows={Math.min(8, Math.max(2, text.split("\n").length))}
        disabled={saving}
        onChange={(event) => setText(event.target.value)}
        onKeyDown={onKeyDown}
        className="w-full resize-y rounded-md border border-input-border bg-input-bg px-3 py-2 text-sm text-ink outline-none focus:border-input-focus"
        // biome-ignore lint/a11y/noAutofocus: the user just asked to edit this message
        autoFocus
      />
      {error ? (
        <p role="alert" className="text-xs text-danger">
          {error}
        </p>
      ) : null}
      <div className="flex gap-2">
        <Button size="sm" onClick={save} disabled={blank || saving}>
          Save
        </Button>
        <Button size="sm" variant="outline" onClick={onCancel} disabled={saving}>
          Cancel
        </Button>
      </div>
    </div>
  );
}

// Editing a sent message (or a thread reply) in place: the message editor with Save and
// Cancel. Enter saves, Escape cancels unless a suggestion list takes it. When the message's
// text changes underneath (an edit from another window), what was typed here stays.
import { Button } from "@client/core/ui/Button";
import { type KeyboardEvent, useEffect, useMemo, useRef } from "react";
import { MessageEditor } from "./MessageEditor";
import { plainTextOf } from "./plainText";
import { ChangedNotice, useStoredDraft } from "./storedDraft";

export interface InlineRichEditorProps {
  /** The message's stored HTML as it is now: the editor's seed, followed until something is typed. */
  storedHtml: string;
  /** Who changes the stored text from elsewhere, as the notice names them. */
  changedBy: string;
  onSave: (html: string) => void;
  onCancel: () => void;
  /** "Edit message..." unless the host names another ("Edit reply..."). */
  placeholder?: string;
  /** While a save is on its way. */
  saving?: boolean;
  error?: string | null;
}

export function InlineRichEditor({
  storedHtml,
  changedBy,
  onSave,
  onCancel,
  placeholder = "Edit message...",
  saving,
  error,
}: InlineRichEditorProps) {
  const {
    draft: html,
    theirs,
    setDraft: setHtml,
    takeTheirs,
    keepYours,
  } = useStoredDraft(storedHtml, changedBy, { paused: saving });
  const blank = useMemo(() => plainTextOf(html).trim() === "", [html]);
  const actions = useRef<HTMLDivElement>(null);

  // Save and Cancel of the newest message would open below the visible part of the list.
  useEffect(() => {
    const frame = requestAnimationFrame(() => actions.current?.scrollIntoView?.({ block: "nearest" }));
    return () => cancelAnimationFrame(frame);
  }, []);

  const save = () => {
    if (blank || saving) return;
    onSave(html);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    // The plain stand-in field; the rich editor reports Escape through onEscape (it marks
    // every Escape handled, and an open suggestion list takes it first).
    if (event.key === "Escape" && !event.defaultPrevented) {
      event.preventDefault();
      onCancel();
    }
  };

  return (
    // biome-ignore lint/a11y/noStaticElementInteractions: Escape from the editor inside cancels the edit
    <div className="mt-1 flex flex-col gap-2" onKeyDown={onKeyDown}>
      <div className="rounded-md border border-input-border bg-input-bg px-2 py-1 focus-within:border-input-focus">
        <MessageEditor
          placeholder={placeholder}
          label={placeholder}
          content={html}
          onChange={setHtml}
          onSubmit={save}
          onEscape={onCancel}
          autoFocus
        />
      </div>
      <ChangedNotice theirs={theirs} onKeep={keepYours} onTake={takeTheirs} />
      {error ? (
        <p role="alert" className="text-xs text-danger">
          {error}
        </p>
      ) : null}
      <div ref={actions} className="flex gap-2 scroll-mb-2">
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

// The message editor as hosts use it: the rich-text editor is a large download, so it
// arrives on first use. Until it has, a plain text field of the same size stands in; what
// is typed there is the host's text and the editor opens with it, focused where it was, the
// caret at the same place. A channel's composer asks for the editor only once the first
// screen has painted (or as soon as someone works in the plain field), so the editor's
// download never delays the first rows; an edit someone opened asks for it at once.
import { afterFirstScreenPaint } from "@client/core/firstPaint";
import { cn } from "@client/core/ui/cn";
import {
  type ChangeEvent,
  type ComponentType,
  type KeyboardEvent,
  type SyntheticEvent,
  useEffect,
  useImperativeHandle,
  useRef,
  useState,
} from "react";
import type { MessageEditorHandle, MessageRichTextEditorProps } from "./MessageRichTextEditor";
import { plainTextOf } from "./plainText";

type EditorComponent = ComponentType<MessageRichTextEditorProps>;

let loaded: EditorComponent | undefined;
let loading: Promise<EditorComponent> | undefined;

/** Starts (once) loading the rich-text editor; hosts call it early to have it ready on show. */
export function loadMessageEditor(): Promise<EditorComponent> {
  loading ??= import("./MessageRichTextEditor").then(
    (module) => {
      loaded = module.MessageRichTextEditor;
      return loaded;
    },
    (error: unknown) => {
      loading = undefined;
      throw error;
    },
  );
  return loading;
}

const escapeText = (text: string) => text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

/** Plain lines as the editor writes them: one paragraph each. */
function paragraphsOf(text: string): string {
  if (!text) return "";
  return text
    .split("\n")
    .map((line) => (line ? `<p>${escapeText(line)}</p>` : "<p></p>"))
    .join("");
}

/** Whether `html` is exactly what the stand-in can show and edit without losing anything. */
function isPlainParagraphs(html: string): boolean {
  return html === "" || paragraphsOf(plainTextOf(html)) === html;
}

/** Where the stand-in's caret was: a plain-text offset, and whether the field had the focus. */
interface StandInCaret {
  focused: boolean;
  offset: number;
}

function StandIn({
  props,
  caret,
  onWanted,
}: {
  props: MessageRichTextEditorProps;
  caret: StandInCaret;
  /** Someone works in the field: the editor is wanted now. */
  onWanted: () => void;
}) {
  const {
    content,
    onChange,
    onSubmit,
    placeholder = "",
    label,
    surface = "inline",
    submitOnEnter = true,
  } = props;
  const editable = isPlainParagraphs(content);
  const track = (event: SyntheticEvent<HTMLTextAreaElement>) => {
    caret.offset = event.currentTarget.selectionEnd;
  };
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== "Enter" || event.shiftKey || !submitOnEnter) return;
    event.preventDefault();
    if (!plainTextOf(content).trim() && !props.hasAttachments) return;
    const form = event.currentTarget.closest("form");
    if (form) form.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
    else onSubmit?.();
  };
  return (
    <div
      aria-busy="true"
      className={cn("message-editor flex min-w-0 flex-col", surface === "composer" ? "gap-1.5" : "gap-1")}
    >
      {/* The toolbar's row, so that nothing moves when the editor arrives. */}
      <div aria-hidden className="h-7" />
      <textarea
        aria-label={label ?? placeholder}
        placeholder={placeholder}
        // biome-ignore lint/a11y/noAutofocus: an inline edit the user just opened
        autoFocus={props.autoFocus}
        value={plainTextOf(content)}
        readOnly={!editable}
        onChange={(event: ChangeEvent<HTMLTextAreaElement>) => {
          track(event);
          onChange(paragraphsOf(event.target.value));
        }}
        onSelect={track}
        onKeyDown={onKeyDown}
        onFocus={(event) => {
          caret.focused = true;
          track(event);
          onWanted();
        }}
        onBlur={() => {
          caret.focused = false;
        }}
        className={cn(
          "min-w-0 resize-none bg-transparent text-sm text-ink outline-none placeholder:text-ink-subtle",
          surface === "composer" ? "max-h-72 min-h-11 px-1 py-1.5" : "max-h-60 min-h-9 px-1 py-1",
        )}
      />
    </div>
  );
}

export function MessageEditor({ ref, ...props }: MessageRichTextEditorProps) {
  const [Editor, setEditor] = useState<EditorComponent | undefined>(() => loaded);
  // A composer waits for the first screen's paint unless someone starts working in it.
  const [wanted, setWanted] = useState(props.surface !== "composer");
  const inner = useRef<MessageEditorHandle>(null);
  const caret = useRef<StandInCaret>({ focused: false, offset: 0 });
  const latest = useRef(props);
  latest.current = props;

  useEffect(() => {
    if (Editor || wanted) return;
    return afterFirstScreenPaint(() => setWanted(true));
  }, [Editor, wanted]);

  useEffect(() => {
    if (Editor || !wanted) return;
    let live = true;
    loadMessageEditor().then(
      (component) => {
        if (live) setEditor(() => component);
      },
      (error: unknown) => console.error("[MessageEditor] could not load the editor:", error),
    );
    return () => {
      live = false;
    };
  }, [Editor, wanted]);

  // Typing continues in the editor where it went on in the stand-in.
  useEffect(() => {
    if (Editor && caret.current.focused) inner.current?.focus(caret.current.offset);
  }, [Editor]);

  useImperativeHandle(
    ref,
    () => ({
      getContent: () => inner.current?.getContent() ?? "",
      insertText: (text: string) => {
        if (inner.current) inner.current.insertText(text);
        else if (text && isPlainParagraphs(latest.current.content))
          latest.current.onChange(paragraphsOf(plainTextOf(latest.current.content) + text));
      },
      focus: (offset?: number) => inner.current?.focus(offset),
    }),
    [],
  );

  if (!Editor) return <StandIn props={props} caret={caret.current} onWanted={() => setWanted(true)} />;
  return <Editor ref={inner} {...props} />;
}

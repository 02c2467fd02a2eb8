// The rich-text message editor shared by the channel and thread composers, the card dialog,
// posts and the inline editors. Whatever it holds is one HTML fragment in the message element set.

import { shortcutName } from "@client/core/shortcuts";
import { Button } from "@client/core/ui/Button";
import { cn } from "@client/core/ui/cn";
import { Dialog, DialogContent, DialogFooter, DialogTitle } from "@client/core/ui/Dialog";
import { Input } from "@client/core/ui/Field";
import { useRovingTabIndex } from "@client/core/ui/rovingTabIndex";
import { useStore } from "@client/core/useStore";
import type { Editor } from "@tiptap/core";
import type { Node as ProseMirrorNode } from "@tiptap/pm/model";
import type { EditorView } from "@tiptap/pm/view";
import { EditorContent, useEditor, useEditorState } from "@tiptap/react";
import {
  Bold,
  Code,
  Heading1,
  Heading2,
  Italic,
  Link,
  List,
  ListOrdered,
  SquareCode,
  Strikethrough,
} from "lucide-react";
import { type ReactNode, type Ref, useEffect, useImperativeHandle, useRef, useState } from "react";
import { createPortal } from "react-dom";
import "./editor.css";
import type { ShortcodeMatch } from "../emoji/shortcodes";
import { type EditorBridge, editorExtensions, type ListKind } from "./extensions";
import { normaliseLinkAddress } from "./linkAddress";
import { useMentionMembers } from "./mentionMembers";
import { cleanPastedHtml } from "./pasteHtml";
import { detectCodeLanguage, looksLikeSourceCode } from "./pasteRule";
import {
  EmojiShortcodeList,
  MentionList,
  SlashCommandList,
  type SuggestionListProps,
} from "./SuggestionLists";
import { type MentionItem, type MentionMember, type SlashCommand, SuggestionMenu } from "./suggestions";

/** What a host may ask of its editor. */
export interface MessageEditorHandle {
  /** The current HTML, or "" before the editor exists. */
  getContent(): string;
  /** Puts text at the cursor, focusing the editor first. */
  insertText(text: string): void;
  /** Focuses the editor with the cursor at the end, or at a plain-text offset (lines are paragraphs). */
  focus(offset?: number): void;
}

export type EditorSurface = "composer" | "inline";

export interface MessageRichTextEditorProps {
  placeholder?: string;
  /** The host's HTML; "" clears the editor, any other new value replaces its content. */
  content: string;
  /** Receives the HTML after every change. */
  onChange: (html: string) => void;
  /** Called by Enter when the editor is not inside a form (a form gets a submit event instead). */
  onSubmit?: () => void;
  /** Files are queued: Enter sends even without text. */
  hasAttachments?: boolean;
  slashCommands?: readonly SlashCommand[];
  surface?: EditorSurface;
  submitOnEnter?: boolean;
  /** People offered after "@"; without it the nearest `MentionMembersProvider` gives them. */
  members?: readonly MentionMember[];
  /** The editor's accessible name; the placeholder when absent. */
  label?: string;
  /** The long-form configuration of posts: headings of levels 1 to 3 and their own tool bar. */
  headings?: boolean;
  /** Takes the focus, cursor at the end, as soon as it shows (an inline edit just opened). */
  autoFocus?: boolean;
  /** Escape that no suggestion list takes (an inline edit cancels). */
  onEscape?: () => void;
  ref?: Ref<MessageEditorHandle>;
}

const NO_COMMANDS: readonly SlashCommand[] = [];

/**
 * Sets the address the user gave as the link of the selection (or inserts it as linked
 * text when nothing is selected); an empty answer removes the link. Returns the reason
 * when the address is refused, and changes nothing then.
 */
export function applyLinkAddress(editor: Editor, input: string): string | null {
  const current = currentLink(editor);
  if (!input.trim()) {
    if (current) editor.chain().focus().extendMarkRange("link").unsetLink().run();
    return null;
  }
  const address = normaliseLinkAddress(input);
  if (!address.ok) return address.error;
  const chain = editor.chain().focus();
  if (editor.state.selection.empty && !editor.isActive("link")) {
    // Nothing selected: the address itself becomes the linked text.
    chain.insertContent({
      type: "text",
      text: address.href,
      marks: [{ type: "link", attrs: { href: address.href } }],
    });
  } else {
    chain.extendMarkRange("link").setLink({ href: address.href });
  }
  chain.run();
  return null;
}

function currentLink(editor: Editor): string {
  return (editor.getAttributes("link").href as string | undefined) ?? "";
}

/** The "Enter URL:" question in the client's own dialog, the refusal shown inside it. */
function LinkDialog({ editor, initial, onClose }: { editor: Editor; initial: string; onClose: () => void }) {
  const [value, setValue] = useState(initial);
  const [error, setError] = useState<string | null>(null);
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent aria-describedby={undefined}>
        <form
          onSubmit={(event) => {
            event.preventDefault();
            event.stopPropagation();
            const refused = applyLinkAddress(editor, value);
            if (refused) setError(refused);
            else onClose();
          }}
        >
          <DialogTitle asChild>
            <label htmlFor="link-address" className="block text-sm font-medium text-ink">
              Enter URL:
            </label>
          </DialogTitle>
          <Input
            id="link-address"
            className="mt-3"
            autoFocus
            value={value}
            aria-invalid={error ? true : undefined}
            onChange={(event) => {
              setValue(event.target.value);
              setError(null);
            }}
          />
          {error ? (
            <p role="alert" className="mt-2 text-sm text-danger">
              {error}
            </p>
          ) : null}
          <DialogFooter>
            <Button variant="outline" onClick={onClose}>
              Cancel
            </Button>
            <Button type="submit">OK</Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}

/** Pasted source code becomes one code block; inside a code block a paste stays text. */
function pasteSourceCode(view: EditorView, event: ClipboardEvent): boolean {
  const text = event.clipboardData?.getData("text/plain");
  const { state } = view;
  const codeBlock = state.schema.nodes.codeBlock;
  if (!text || !codeBlock || state.selection.$from.parent.type === codeBlock) return false;
  if (!looksLikeSourceCode(text)) return false;
  const language = detectCodeLanguage(text);
  const block = codeBlock.create(
    { language: language === "null" ? null : language },
    state.schema.text(text),
  );
  view.dispatch(state.tr.replaceSelectionWith(block).scrollIntoView());
  return true;
}

function submitFrom(editor: Editor, onSubmit: (() => void) | undefined): void {
  if (editor.isDestroyed) return;
  const form = editor.view.dom.closest("form");
  if (form) form.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
  else onSubmit?.();
}

function ToolbarButton({
  label,
  active,
  onPress,
  children,
}: {
  label: string;
  active: boolean;
  onPress: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      aria-pressed={active}
      // The selection stays where the user left it.
      onMouseDown={(event) => event.preventDefault()}
      onClick={onPress}
      className={cn(
        "flex h-7 w-7 cursor-pointer items-center justify-center rounded-md text-ink-muted hover:bg-hover hover:text-ink",
        active && "bg-active text-ink",
      )}
    >
      {children}
    </button>
  );
}

const Separator = () => <span aria-hidden className="mx-1 h-4 w-px bg-hair" />;

type Chain = ReturnType<Editor["chain"]>;

interface ToolbarItem {
  label: string;
  /** The key that, with Ctrl (Cmd on Apple systems), does the same; named in the label. */
  shortcut?: string;
  /** The node or mark whose presence lights the button. */
  format: string;
  /** The node's attributes that must match too (a heading's level). */
  attrs?: Record<string, unknown>;
  icon: typeof Bold;
  /** A format toggle; absent for "Add Link", which asks for an address. */
  toggle?: (chain: Chain) => Chain;
}

const TOOLBAR: readonly (readonly ToolbarItem[])[] = [
  [
    { label: "Bold", shortcut: "B", format: "bold", icon: Bold, toggle: (c) => c.toggleBold() },
    { label: "Italic", shortcut: "I", format: "italic", icon: Italic, toggle: (c) => c.toggleItalic() },
    { label: "Strikethrough", format: "strike", icon: Strikethrough, toggle: (c) => c.toggleStrike() },
  ],
  [
    { label: "Add Link", shortcut: "K", format: "link", icon: Link },
    { label: "Bullet List", format: "bulletList", icon: List, toggle: (c) => c.toggleBulletList() },
    {
      label: "Numbered List",
      format: "orderedList",
      icon: ListOrdered,
      toggle: (c) => c.toggleOrderedList(),
    },
  ],
  [
    { label: "Code", format: "code", icon: Code, toggle: (c) => c.toggleCode() },
    { label: "Code Block", format: "codeBlock", icon: SquareCode, toggle: (c) => c.toggleCodeBlock() },
  ],
];

const POST_TOOLBAR: readonly (readonly ToolbarItem[])[] = [
  [
    { label: "Bold", format: "bold", icon: Bold, toggle: (c) => c.toggleBold() },
    { label: "Italic", format: "italic", icon: Italic, toggle: (c) => c.toggleItalic() },
  ],
  [
    {
      label: "Heading 1",
      format: "heading",
      attrs: { level: 1 },
      icon: Heading1,
      toggle: (c) => c.toggleHeading({ level: 1 }),
    },
    {
      label: "Heading 2",
      format: "heading",
      attrs: { level: 2 },
      icon: Heading2,
      toggle: (c) => c.toggleHeading({ level: 2 }),
    },
  ],
  [
    { label: "Bullet List", format: "bulletList", icon: List, toggle: (c) => c.toggleBulletList() },
    {
      label: "Numbered List",
      format: "orderedList",
      icon: ListOrdered,
      toggle: (c) => c.toggleOrderedList(),
    },
    { label: "Code Block", format: "codeBlock", icon: SquareCode, toggle: (c) => c.toggleCodeBlock() },
  ],
];

function Toolbar({
  editor,
  onAddLink,
  items = TOOLBAR,
}: {
  editor: Editor;
  onAddLink: () => void;
  items?: readonly (readonly ToolbarItem[])[];
}) {
  const flat = items.flat();
  const active = useEditorState({
    editor,
    selector: ({ editor: e }) => flat.map((item) => e.isActive(item.format, item.attrs)).join(","),
  }).split(",");
  // One Tab stop for the whole row; the arrow keys move inside it.
  const row = useRef<HTMLDivElement>(null);
  const roving = useRovingTabIndex(row);
  return (
    <div
      ref={row}
      role="toolbar"
      aria-label="Formatting"
      aria-orientation="horizontal"
      onKeyDown={roving.onKeyDown}
      onFocus={roving.onFocus}
      className="flex items-center gap-0.5"
    >
      {items.map((group, index) => (
        <span key={group[0].label} className="contents">
          {index > 0 ? <Separator /> : null}
          {group.map((item) => {
            const { icon: Icon, toggle } = item;
            const label = item.shortcut ? `${item.label} (${shortcutName(item.shortcut)})` : item.label;
            return (
              <ToolbarButton
                key={item.label}
                label={label}
                active={active[flat.indexOf(item)] === "true"}
                onPress={toggle ? () => toggle(editor.chain().focus()).run() : onAddLink}
              >
                <Icon aria-hidden size={15} />
              </ToolbarButton>
            );
          })}
        </span>
      ))}
    </div>
  );
}

function ListPortal<T extends { id: string }>({
  menu,
  element,
  List: ListView,
}: {
  menu: SuggestionMenu<T>;
  element: HTMLElement;
  List: (props: SuggestionListProps<T>) => ReactNode;
}) {
  const snapshot = useStore(menu);
  if (!snapshot.open) return null;
  return createPortal(
    <ListView
      items={snapshot.items}
      selected={snapshot.selected}
      onSelect={(index) => menu.pick(index)}
      onHighlight={(index) => menu.highlight(index)}
    />,
    element,
  );
}

/**
 * The document position of a plain-text offset, counting each text block's text and one line
 * break between blocks (as the plain field shows the same text); past the end is the end.
 */
export function positionOfOffset(doc: ProseMirrorNode, offset: number): number {
  let left = Math.max(0, offset);
  let found: number | undefined;
  doc.descendants((node, pos) => {
    if (found !== undefined) return false;
    if (!node.isTextblock) return true;
    const length = node.textContent.length;
    if (left <= length) found = pos + 1 + left;
    else left -= length + 1;
    return false;
  });
  return found ?? doc.content.size;
}

export function MessageRichTextEditor({
  placeholder = "",
  content,
  onChange,
  onSubmit,
  hasAttachments = false,
  slashCommands = NO_COMMANDS,
  surface = "inline",
  submitOnEnter = true,
  members,
  label,
  headings = false,
  ref,
  autoFocus,
  onEscape,
}: MessageRichTextEditorProps) {
  const contextMembers = useMentionMembers();
  // The editor lives across renders; its plug-ins read the host's newest values from here.
  const current = {
    placeholder,
    onChange,
    onSubmit,
    onEscape,
    hasAttachments,
    slashCommands,
    submitOnEnter,
    members: members ?? contextMembers,
  };
  const latest = useRef(current);
  latest.current = current;
  // The HTML this editor last reported or was given; the host echoing it back changes nothing.
  const lastHtml = useRef(content);
  // Whether the caret was put somewhere in the text the editor was given; until then an
  // inserted emoji goes after a restored draft, not before it.
  const caretPlaced = useRef(false);

  const [linkAsk, setLinkAsk] = useState<{ editor: Editor; initial: string } | null>(null);
  const [lists] = useState(() => ({
    mention: new SuggestionMenu<MentionItem>(),
    slash: new SuggestionMenu<SlashCommand>(),
    emoji: new SuggestionMenu<ShortcodeMatch>(),
    elements: {
      mention: document.createElement("div"),
      slash: document.createElement("div"),
      emoji: document.createElement("div"),
    },
  }));
  const listOpen = () => lists.mention.isOpen || lists.slash.isOpen || lists.emoji.isOpen;

  const report = (html: string) => {
    lastHtml.current = html;
    latest.current.onChange(html);
  };

  const [bridge] = useState<EditorBridge>(() => ({
    placeholder: () => latest.current.placeholder,
    members: () => latest.current.members,
    slashCommands: () => latest.current.slashCommands,
    mentionMenu: lists.mention,
    slashMenu: lists.slash,
    emojiMenu: lists.emoji,
    listElement: (kind: ListKind) => {
      const element = lists.elements[kind];
      element.className = "z-50";
      return element;
    },
    enter: (editor) => {
      if (listOpen()) return false;
      if (!latest.current.submitOnEnter) return false;
      const { $from } = editor.state.selection;
      // "```" or "```lang" at the end of a paragraph: Enter makes the code block.
      if ($from.parent.type.name === "paragraph" && /^```[a-z]*$/.test($from.parent.textContent))
        return false;
      if (!editor.getText().trim() && !latest.current.hasAttachments) return false;
      report(editor.getHTML());
      requestAnimationFrame(() => submitFrom(editor, latest.current.onSubmit));
      return true;
    },
    addLink: (editor) => setLinkAsk({ editor, initial: currentLink(editor) }),
  }));

  // Built once: options that change identity on every render would reconfigure the editor
  // on every keystroke.
  const [options] = useState(() => ({
    extensions: editorExtensions(bridge, { headings }),
    content: content || "",
    autofocus: autoFocus ? ("end" as const) : false,
    editorProps: {
      attributes: {
        role: "textbox",
        "aria-multiline": "true",
        "aria-label": label ?? placeholder,
        class: "message-editor-content",
      },
      handlePaste: (view: EditorView, event: ClipboardEvent) => pasteSourceCode(view, event),
      // The editor's own props come before its plug-ins, so an open suggestion list is asked
      // first here; the editor marks every Escape handled, so a host cannot tell by the event.
      handleKeyDown: (_view: EditorView, event: KeyboardEvent) => {
        const cancel = latest.current.onEscape;
        if (event.key !== "Escape" || !cancel || listOpen()) return false;
        cancel();
        return true;
      },
      // A page's styles, scripts and foreign elements never enter the message.
      transformPastedHTML: (html: string) => cleanPastedHtml(html),
    },
    onUpdate: ({ editor: updated }: { editor: Editor }) => report(updated.getHTML()),
    onSelectionUpdate: () => {
      caretPlaced.current = true;
    },
  }));
  const editor = useEditor(options);

  // The host's value wins when it differs from what the editor last said.
  useEffect(() => {
    if (!editor || editor.isDestroyed) return;
    if (content === "") {
      if (!editor.isEmpty) editor.commands.clearContent(false);
      lastHtml.current = "";
    } else if (content !== lastHtml.current) {
      editor.commands.setContent(content, { emitUpdate: false });
      caretPlaced.current = false;
      lastHtml.current = content;
    }
  }, [editor, content]);

  // A new placeholder (another channel) shows at once and names the editor.
  useEffect(() => {
    if (!editor || editor.isDestroyed) return;
    editor.view.dom.setAttribute("aria-label", label ?? placeholder);
    editor.view.dispatch(editor.state.tr.setMeta("addToHistory", false));
  }, [editor, placeholder, label]);

  useImperativeHandle(
    ref,
    () => ({
      getContent: () => (editor && !editor.isDestroyed ? editor.getHTML() : ""),
      insertText: (text: string) => {
        if (!editor || editor.isDestroyed || !text) return;
        // A text node, not HTML: whatever the text holds stays text.
        editor
          .chain()
          .focus(caretPlaced.current ? undefined : "end")
          .insertContent({ type: "text", text })
          .run();
      },
      focus: (offset?: number) => {
        if (!editor || editor.isDestroyed) return;
        editor.commands.focus(offset === undefined ? "end" : positionOfOffset(editor.state.doc, offset));
      },
    }),
    [editor],
  );

  return (
    <div className={cn("message-editor flex min-w-0 flex-col", surface === "composer" ? "gap-1.5" : "gap-1")}>
      {editor ? (
        <Toolbar
          editor={editor}
          onAddLink={() => setLinkAsk({ editor, initial: currentLink(editor) })}
          items={headings ? POST_TOOLBAR : TOOLBAR}
        />
      ) : null}
      {linkAsk ? (
        <LinkDialog editor={linkAsk.editor} initial={linkAsk.initial} onClose={() => setLinkAsk(null)} />
      ) : null}
      <EditorContent
        editor={editor}
        className={cn(
          "min-w-0 overflow-y-auto text-sm text-ink",
          surface === "composer" ? "max-h-72 min-h-11 px-1 py-1.5" : "max-h-60 min-h-9 px-1 py-1",
        )}
      />
      <ListPortal menu={lists.mention} element={lists.elements.mention} List={MentionList} />
      <ListPortal menu={lists.slash} element={lists.elements.slash} List={SlashCommandList} />
      <ListPortal menu={lists.emoji} element={lists.elements.emoji} List={EmojiShortcodeList} />
    </div>
  );
}

export { MentionMembersProvider } from "./mentionMembers";

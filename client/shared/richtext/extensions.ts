// The editor's schema and behaviour: exactly the message element set, the Enter rule,
// "@" mentions and "/" commands. The host's changing values arrive through `EditorBridge`,
// so the editor is built once and lives as long as its composer.
import { type Editor, Extension } from "@tiptap/core";
import Link from "@tiptap/extension-link";
import Mention from "@tiptap/extension-mention";
import { Placeholder } from "@tiptap/extensions";
import { PluginKey } from "@tiptap/pm/state";
import StarterKit from "@tiptap/starter-kit";
import Suggestion, { type SuggestionOptions, type SuggestionProps } from "@tiptap/suggestion";
import type { ShortcodeMatch } from "../emoji/shortcodes";
import { MessageCodeBlock } from "./codeBlock";
import { chooseEmoji, emojiShortcodes } from "./emojiShortcodes";
import { isAllowedLinkHref } from "./linkAddress";
import {
  type MentionItem,
  type MentionMember,
  mentionItems,
  type SlashCommand,
  type SuggestionMenu,
  slashCommandItems,
} from "./suggestions";

export type ListKind = "mention" | "slash" | "emoji";

export interface EditorBridge {
  placeholder(): string;
  members(): readonly MentionMember[];
  slashCommands(): readonly SlashCommand[];
  mentionMenu: SuggestionMenu<MentionItem>;
  slashMenu: SuggestionMenu<SlashCommand>;
  emojiMenu: SuggestionMenu<ShortcodeMatch>;
  /** The element a list is drawn into; the suggestion plugin places it at the caret. */
  listElement(kind: ListKind): HTMLElement;
  /** Enter outside an open list; true when it was taken (sent). */
  enter(editor: Editor): boolean;
  addLink(editor: Editor): void;
}

type ListRenderer<T> = NonNullable<SuggestionOptions<T>["render"]>;

/**
 * Draws a suggestion list into the bridge's element for `kind`. A list that is `quiet` when
 * empty stays closed until something matches, so Enter and Escape keep their usual meaning.
 */
function listRenderer<T extends { id: string }>(
  bridge: EditorBridge,
  kind: ListKind,
  menu: SuggestionMenu<T>,
  choose: (props: SuggestionProps<T>, item: T) => void,
  quiet = false,
): ListRenderer<T> {
  return () => {
    let unmount: (() => void) | null = null;
    const show = (props: SuggestionProps<T>) => {
      if (quiet && props.items.length === 0) menu.hide();
      else menu.show(props.items, (item) => choose(props, item));
    };
    return {
      onStart: (props) => {
        show(props);
        unmount = props.mount(bridge.listElement(kind));
      },
      onUpdate: show,
      onExit: () => {
        menu.hide();
        unmount?.();
        unmount = null;
      },
      onKeyDown: ({ event }) => {
        if (quiet && !menu.isOpen) return false;
        if (event.key === "Escape") {
          menu.hide();
          return true;
        }
        return menu.handleKey(event.key);
      },
    };
  };
}

const LINK_REL = "noopener noreferrer nofollow";

// Every link the editor writes opens apart and hands nothing to what it opens, whatever a
// pasted or stored link said; it carries no class or title of its own.
const MessageLink = Link.extend({
  addAttributes() {
    return {
      ...this.parent?.(),
      target: { default: "_blank", parseHTML: () => "_blank" },
      rel: { default: LINK_REL, parseHTML: () => LINK_REL },
      class: { default: null, parseHTML: () => null },
      title: { default: null, parseHTML: () => null, renderHTML: () => ({}) },
    };
  },
}).configure({
  openOnClick: false,
  autolink: true,
  linkOnPaste: true,
  defaultProtocol: "https",
  HTMLAttributes: { target: "_blank", rel: LINK_REL, class: null },
  isAllowedUri: (url) => isAllowedLinkHref(url),
});

const inCodeBlock = (editor: Editor) => editor.state.selection.$from.parent.type.name === "codeBlock";

/** Keys of the message editor; it runs before the list extensions and checks their flags itself. */
function composerKeys(bridge: EditorBridge) {
  return Extension.create({
    name: "composerKeys",
    priority: 1000,
    addKeyboardShortcuts() {
      return {
        Enter: ({ editor }) => bridge.enter(editor),
        // A new paragraph (or list item); inside code a new line, so a block is never cut in two.
        "Shift-Enter": ({ editor }) =>
          editor.commands.first(({ commands }) => [
            () => inCodeBlock(editor) && commands.newlineInCode(),
            () => commands.splitListItem("listItem"),
            () => commands.createParagraphNear(),
            () => commands.liftEmptyBlock(),
            () => commands.splitBlock(),
          ]),
        "Mod-k": ({ editor }) => {
          bridge.addLink(editor);
          return true;
        },
      };
    },
  });
}

function slashCommands(bridge: EditorBridge) {
  return Extension.create({
    name: "slashCommands",
    addProseMirrorPlugins() {
      return [
        Suggestion<SlashCommand>({
          editor: this.editor,
          pluginKey: new PluginKey("slashCommands"),
          char: "/",
          startOfLine: true,
          placement: "bottom-start",
          // Only at the very start of a paragraph, and only where commands are offered.
          allow: ({ state, range }) => {
            const $from = state.doc.resolve(range.from);
            return (
              bridge.slashCommands().length > 0 &&
              $from.parent.type.name === "paragraph" &&
              $from.parentOffset === 0
            );
          },
          items: ({ query }) => slashCommandItems(query, bridge.slashCommands()),
          render: listRenderer(bridge, "slash", bridge.slashMenu, (props, command) => {
            props.editor.chain().focus().deleteRange(props.range).run();
            command.action();
          }),
        }),
      ];
    },
  });
}

export function editorExtensions(bridge: EditorBridge, options: { headings?: boolean } = {}) {
  return [
    StarterKit.configure({
      heading: options.headings ? { levels: [1, 2, 3] } : false,
      blockquote: false,
      horizontalRule: false,
      codeBlock: false,
      // A message that ends in code must not grow an empty paragraph after it.
      trailingNode: false,
      link: false,
    }),
    MessageLink,
    MessageCodeBlock,
    Placeholder.configure({ placeholder: () => bridge.placeholder() }),
    Mention.configure({
      // The attributes every reader relies on, in a fixed order.
      renderHTML: ({ node }) => [
        "span",
        {
          "data-type": "mention",
          class: "mention",
          "data-id": node.attrs.id,
          "data-label": node.attrs.label,
          "data-mention-suggestion-char": node.attrs.mentionSuggestionChar ?? "@",
        },
        `@${node.attrs.label ?? node.attrs.id ?? ""}`,
      ],
      suggestion: {
        char: "@",
        placement: "bottom-start",
        items: ({ query }) => mentionItems(query, bridge.members()),
        render: listRenderer(bridge, "mention", bridge.mentionMenu, (props, item) =>
          props.command({ id: item.id, label: item.label }),
        ),
      },
    }),
    slashCommands(bridge),
    emojiShortcodes(
      listRenderer(
        bridge,
        "emoji",
        bridge.emojiMenu,
        (props, item) => chooseEmoji(props.editor, props.range, item),
        true,
      ),
    ),
    composerKeys(bridge),
  ];
}

// ":" completion of emoji short names: ":tada" lists 🎉 and its neighbours, a choice puts the
// emoji in; ":tada:" typed out becomes 🎉 at once. The names come from the picker's data,
// which the first ":" with two letters after it loads.
import { type Editor, Extension, InputRule } from "@tiptap/core";
import { PluginKey } from "@tiptap/pm/state";
import Suggestion, { type SuggestionOptions } from "@tiptap/suggestion";
import { loadEmojiSet, loadedEmojiSet } from "../emoji/loadEmoji";
import {
  emojiForShortcode,
  matchShortcodes,
  SHORTCODE_MIN_QUERY,
  type ShortcodeMatch,
} from "../emoji/shortcodes";

const inCode = (editor: Editor) =>
  editor.state.selection.$from.parent.type.name === "codeBlock" || editor.isActive("code");

const TYPED_OUT = /(?:^|\s):([a-z0-9_+-]{2,}):$/;

export function emojiShortcodes(renderList: SuggestionOptions<ShortcodeMatch>["render"]) {
  return Extension.create({
    name: "emojiShortcodes",
    addProseMirrorPlugins() {
      return [
        Suggestion<ShortcodeMatch>({
          editor: this.editor,
          pluginKey: new PluginKey("emojiShortcodes"),
          char: ":",
          minQueryLength: SHORTCODE_MIN_QUERY,
          placement: "top-start",
          allow: ({ editor }) => !inCode(editor),
          items: async ({ query }) => matchShortcodes((await loadEmojiSet()).shortcodes, query),
          render: renderList,
        }),
      ];
    },
    addInputRules() {
      return [
        new InputRule({
          find: (text) => {
            const match = TYPED_OUT.exec(text);
            const set = loadedEmojiSet();
            const emoji = match && set ? emojiForShortcode(set.shortcodes, match[1]) : null;
            if (!match || !emoji) return null;
            const typed = `:${match[1]}:`;
            return { index: match.index + match[0].length - typed.length, text: typed, data: { emoji } };
          },
          handler: ({ range, match, chain, state }) => {
            if (state.selection.$from.parent.type.name === "codeBlock") return null;
            chain()
              .insertContentAt(range, { type: "text", text: match.data?.emoji as string })
              .run();
          },
        }),
      ];
    },
  });
}

/** Puts the chosen emoji where ":name" was typed, as text. */
export function chooseEmoji(editor: Editor, range: { from: number; to: number }, item: ShortcodeMatch): void {
  editor.chain().focus().insertContentAt(range, { type: "text", text: item.emoji }).run();
}

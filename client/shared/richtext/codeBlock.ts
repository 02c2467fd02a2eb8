// Code blocks in the editor: highlighted while typing with the same grammars readers use,
// and a language selector at the block's top right. The grammars arrive when a code block
// first needs them; until then the block shows plain and is coloured once they are here.
import { findChildren, type NodeViewRendererProps } from "@tiptap/core";
import CodeBlock from "@tiptap/extension-code-block";
import type { Node as ProseMirrorNode } from "@tiptap/pm/model";
import { Plugin, PluginKey, type Transaction } from "@tiptap/pm/state";
import { Decoration, DecorationSet, type NodeView, type ViewMutationRecord } from "@tiptap/pm/view";
import {
  highlighterReady,
  highlightGrammarOf,
  highlightLanguages,
  loadedHighlighter,
  loadHighlighter,
} from "./highlighter";

/** The selector's value for automatic detection. */
export const AUTO_LANGUAGE = "null";

const highlightKey = new PluginKey<DecorationSet>("codeHighlight");

/**
 * The colours of every code block, as readers would show it: a block that names a language
 * outside the list stays plain; a block without one is detected.
 */
function highlightDecorations(doc: ProseMirrorNode, name: string): DecorationSet {
  const blocks = findChildren(doc, (node) => node.type.name === name);
  const found: Decoration[] = [];
  for (const block of blocks) {
    const named: unknown = block.node.attrs.language;
    const grammar = typeof named === "string" && named ? highlightGrammarOf(named) : undefined;
    if (typeof named === "string" && named && !grammar) continue;
    const highlighter = loadedHighlighter();
    if (!highlighter) {
      void loadHighlighter();
      break;
    }
    let from = block.pos + 1;
    for (const segment of highlighter.segments(block.node.textContent, grammar)) {
      const to = from + segment.text.length;
      if (segment.classes.length)
        found.push(Decoration.inline(from, to, { class: segment.classes.join(" ") }));
      from = to;
    }
  }
  return DecorationSet.create(doc, found);
}

/** Whether a change may have touched a code block's text or language. */
function touchesCode(tr: Transaction, oldDoc: ProseMirrorNode, name: string): boolean {
  const before = findChildren(oldDoc, (node) => node.type.name === name);
  const after = findChildren(tr.doc, (node) => node.type.name === name);
  if (before.length !== after.length) return true;
  if (before.length === 0) return false;
  const ranges = before.map((block) => [block.pos, block.pos + block.node.nodeSize] as const);
  let touched = false;
  for (const map of tr.mapping.maps) {
    map.forEach((oldStart, oldEnd) => {
      if (ranges.some(([from, to]) => oldStart <= to && oldEnd >= from)) touched = true;
    });
  }
  return touched;
}

function codeHighlightPlugin(name: string): Plugin<DecorationSet> {
  return new Plugin<DecorationSet>({
    key: highlightKey,
    state: {
      init: (_config, state) => highlightDecorations(state.doc, name),
      apply: (tr, decorations, oldState) => {
        if (tr.getMeta(highlightKey) || (tr.docChanged && touchesCode(tr, oldState.doc, name)))
          return highlightDecorations(tr.doc, name);
        return decorations.map(tr.mapping, tr.doc);
      },
    },
    props: { decorations: (state) => highlightKey.getState(state) },
    // Blocks drawn plain before the grammars arrived are coloured when they do.
    view: (view) => ({
      destroy: highlighterReady.subscribe(() => {
        if (!view.isDestroyed)
          view.dispatch(view.state.tr.setMeta(highlightKey, true).setMeta("addToHistory", false));
      }),
    }),
  });
}

/** A block's language attribute as the selector shows it. */
export function languageValue(language: unknown): string {
  return typeof language === "string" && language ? language : AUTO_LANGUAGE;
}

class CodeBlockView implements NodeView {
  dom: HTMLElement;
  contentDOM: HTMLElement;
  private node: ProseMirrorNode;
  private readonly select: HTMLSelectElement;
  private readonly chrome: HTMLElement;

  constructor(private readonly props: NodeViewRendererProps) {
    this.node = props.node;
    const doc = props.view.dom.ownerDocument;
    this.dom = doc.createElement("div");
    this.dom.className = "code-block";
    this.chrome = doc.createElement("div");
    this.chrome.className = "code-block-language";
    this.chrome.contentEditable = "false";
    this.select = doc.createElement("select");
    this.select.setAttribute("aria-label", "Code language");
    this.chrome.appendChild(this.select);
    const pre = doc.createElement("pre");
    this.contentDOM = doc.createElement("code");
    pre.appendChild(this.contentDOM);
    this.dom.append(this.chrome, pre);
    this.fillOptions();
    this.select.addEventListener("change", this.onChange);
  }

  private fillOptions(): void {
    const doc = this.select.ownerDocument;
    const option = (value: string, label: string, disabled = false) => {
      const element = doc.createElement("option");
      element.value = value;
      element.textContent = label;
      element.disabled = disabled;
      return element;
    };
    const current = languageValue(this.node.attrs.language);
    const names: string[] = [...highlightLanguages];
    // A stored message may name a language we do not highlight; show it rather than lie.
    if (current !== AUTO_LANGUAGE && !names.includes(current)) names.push(current);
    this.select.replaceChildren(
      option(AUTO_LANGUAGE, "auto"),
      option("", "──────────", true),
      ...names.map((name) => option(name, name)),
    );
    this.select.value = current;
  }

  private readonly onChange = () => {
    const pos = this.props.getPos();
    if (typeof pos !== "number") return;
    const value = this.select.value;
    const language = value === AUTO_LANGUAGE ? null : value;
    const { view } = this.props;
    view.dispatch(view.state.tr.setNodeMarkup(pos, undefined, { ...this.node.attrs, language }));
  };

  update(node: ProseMirrorNode): boolean {
    if (node.type !== this.node.type) return false;
    const changed = node.attrs.language !== this.node.attrs.language;
    this.node = node;
    if (changed) this.fillOptions();
    return true;
  }

  stopEvent(event: Event): boolean {
    return event.target instanceof Node && this.chrome.contains(event.target);
  }

  ignoreMutation(mutation: ViewMutationRecord): boolean {
    if (mutation.type === "selection") return false;
    return !this.contentDOM.contains(mutation.target);
  }

  destroy(): void {
    this.select.removeEventListener("change", this.onChange);
  }
}

export const MessageCodeBlock = CodeBlock.extend({
  addNodeView() {
    return (props) => new CodeBlockView(props);
  },
  addProseMirrorPlugins() {
    return [...(this.parent?.() ?? []), codeHighlightPlugin(this.name)];
  },
}).configure({ defaultLanguage: null });

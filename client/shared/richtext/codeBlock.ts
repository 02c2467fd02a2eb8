// Code blocks in the editor: highlighted while typing with the same grammars readers use,
// and a language selector at the block's top right.
import type { NodeViewRendererProps } from "@tiptap/core";
import CodeBlockLowlight from "@tiptap/extension-code-block-lowlight";
import type { Node as ProseMirrorNode } from "@tiptap/pm/model";
import type { NodeView, ViewMutationRecord } from "@tiptap/pm/view";
import { createLowlight } from "lowlight";
import { highlightLanguageDefinitions } from "./highlight";
import { highlightLanguages, isHighlightLanguage } from "./highlighter";

/** The selector's value for automatic detection. */
export const AUTO_LANGUAGE = "null";

const grammars = createLowlight(highlightLanguageDefinitions);
grammars.registerAlias({ xml: ["html"], bash: ["sh"] });

type Tree = ReturnType<typeof grammars.highlight>;

/**
 * The grammars readers use, with their rule: a block that names a language outside the
 * list (an alias such as "js" included) stays plain, so editing and reading look alike.
 */
export const codeLowlight = {
  listLanguages: () => grammars.listLanguages(),
  registered: (name: string) => grammars.registered(name),
  highlightAuto: (code: string): Tree => grammars.highlightAuto(code),
  highlight: (language: string, code: string): Tree =>
    isHighlightLanguage(language)
      ? grammars.highlight(language, code)
      : { type: "root", children: [{ type: "text", value: code }], data: { language, relevance: 0 } },
};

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

export const MessageCodeBlock = CodeBlockLowlight.extend({
  addNodeView() {
    return (props) => new CodeBlockView(props);
  },
}).configure({ lowlight: codeLowlight, defaultLanguage: null });

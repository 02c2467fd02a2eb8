// @vitest-environment jsdom
// The editor's code blocks before and after the grammars arrive; a file of its own, so the
// highlighter has not been loaded by an earlier test.
import { render } from "@testing-library/react";
import { useState } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import { editable, editorOf, shimLayout } from "./editorTesting";
import { highlighterReady, loadedHighlighter } from "./highlighter";
import { MessageRichTextEditor } from "./MessageRichTextEditor";

beforeEach(() => {
  shimLayout();
});

function Host({ initial }: { initial: string }) {
  const [html, setHtml] = useState(initial);
  return <MessageRichTextEditor placeholder="Message #general" content={html} onChange={setHtml} />;
}

const coloured = (token: string) =>
  [...editable().querySelectorAll("code [class*='hljs-']")].some((element) => element.textContent === token);

describe("code blocks in the editor", () => {
  it("leave the grammars unloaded without a code block, and fetch them for the first one", async () => {
    render(<Host initial="<p>no code here</p>" />);
    expect(loadedHighlighter()).toBeUndefined();

    const arrived = new Promise<void>((resolve) => highlighterReady.subscribe(resolve));
    const editor = editorOf();
    editor.commands.setContent('<pre><code class="language-ts">const a = 1;</code></pre>', {
      emitUpdate: true,
    });
    expect(coloured("const")).toBe(false);
    const couldUndo = editor.can().undo();
    await arrived;
    await new Promise((resolve) => setTimeout(resolve, 0));
    // Coloured on arrival, the short name included, and nothing to undo was added.
    expect(coloured("const")).toBe(true);
    expect(editor.can().undo()).toBe(couldUndo);
    expect(editor.getHTML()).toBe('<pre><code class="language-ts">const a = 1;</code></pre>');
  });

  // [the block's language, code, a token its grammar colours ("" when the block stays plain)]
  const cases: [string, string, string][] = [
    ["py", "def f(): pass", "def"],
    ["yml", "name: build", "name:"],
    ["sh", "echo hi", "echo"],
    ["null", "def f(x):\n    return x", "def"],
    ["brainfuck", "def f(): pass", ""],
  ];

  it.each(cases)("%s code is coloured as readers colour it", (language, code, token) => {
    const attribute = language === "null" ? "" : ` class="language-${language}"`;
    render(<Host initial={`<pre><code${attribute}>${code}</code></pre>`} />);
    const marked = [...editable().querySelectorAll("code [class*='hljs-']")];
    if (token) expect(marked.map((element) => element.textContent)).toContain(token);
    else expect(marked).toEqual([]);
  });
});

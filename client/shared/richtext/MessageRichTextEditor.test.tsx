// @vitest-environment jsdom
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { editable, editorOf, nextFrame, paste, press, shimLayout, typeText } from "./editorTesting";
import { InlineRichEditor } from "./InlineRichEditor";
import { LINK_REJECTED } from "./linkAddress";
import {
  type MessageEditorHandle,
  MessageRichTextEditor,
  type MessageRichTextEditorProps,
  positionOfOffset,
} from "./MessageRichTextEditor";
import { renderMessageHtml } from "./renderMessageHtml";
import type { SlashCommand } from "./suggestions";

const MEMBERS = [
  { id: "u-ann", firstName: "Ann", lastName: "Lee", email: "ann@example.com" },
  { id: "u-bob", firstName: "Bob", lastName: "Stone", email: "bob@example.com" },
];
const LINK = 'target="_blank" rel="noopener noreferrer nofollow"';
const mention = (id: string, label: string) =>
  `<span data-type="mention" class="mention" data-id="${id}" data-label="${label}" data-mention-suggestion-char="@">@${label}</span>`;

beforeEach(() => {
  shimLayout();
});

type HostProps = Partial<MessageRichTextEditorProps> & { initial?: string };

/** How a test sets the host's value, as the workspace screen would. */
interface Probe {
  setHeld: (html: string) => void;
}

/** The editor as a composer holds it: the host keeps the HTML and hands it back. */
function Host({ initial, probe, onChange, ...props }: HostProps & { probe: Probe }) {
  const [html, setHtml] = useState(initial ?? "");
  probe.setHeld = setHtml;
  return (
    <MessageRichTextEditor
      placeholder="Message #general"
      members={MEMBERS}
      {...props}
      content={html}
      onChange={(next) => {
        setHtml(next);
        onChange?.(next);
      }}
    />
  );
}

function setup(props: HostProps = {}) {
  const onChange = vi.fn();
  const onSubmit = vi.fn();
  const handle: { current: MessageEditorHandle | null } = { current: null };
  const probe: Probe = { setHeld: () => {} };
  render(<Host ref={handle} onSubmit={onSubmit} onChange={onChange} probe={probe} {...props} />);
  const editor = editorOf();
  act(() => {
    editor.commands.focus("end");
  });
  return {
    editor,
    onChange,
    onSubmit,
    handle,
    html: () => editor.getHTML(),
    hostSets: (html: string) => act(() => probe.setHeld(html)),
    selectText: (from: number, to: number) => act(() => void editor.commands.setTextSelection({ from, to })),
  };
}

describe("toolbar", () => {
  it.each([
    ["Bold (Ctrl+B)", "<p><strong>word</strong></p>"],
    ["Italic (Ctrl+I)", "<p><em>word</em></p>"],
    ["Strikethrough", "<p><s>word</s></p>"],
    ["Bullet List", "<ul><li><p>word</p></li></ul>"],
    ["Numbered List", "<ol><li><p>word</p></li></ol>"],
    ["Code", "<p><code>word</code></p>"],
    ["Code Block", "<pre><code>word</code></pre>"],
  ])("%s formats the selection and shows it is active", async (label, expected) => {
    const user = userEvent.setup();
    const { html, selectText } = setup({ initial: "<p>word</p>" });
    selectText(1, 5);
    const button = screen.getByRole("button", { name: label });
    expect(button.getAttribute("aria-pressed")).toBe("false");
    await user.click(button);
    expect(html()).toBe(expected);
    expect(button.getAttribute("aria-pressed")).toBe("true");
    // A second press takes the format away again.
    await user.click(button);
    expect(html()).toBe("<p>word</p>");
  });

  it("keeps its buttons in order, split by two separators", () => {
    setup();
    const toolbar = screen.getByRole("toolbar", { name: "Formatting" });
    expect(
      within(toolbar)
        .getAllByRole("button")
        .map((b) => b.getAttribute("aria-label")),
    ).toEqual([
      "Bold (Ctrl+B)",
      "Italic (Ctrl+I)",
      "Strikethrough",
      "Add Link (Ctrl+K)",
      "Bullet List",
      "Numbered List",
      "Code",
      "Code Block",
    ]);
    expect(toolbar.querySelectorAll("[aria-hidden].w-px")).toHaveLength(2);
  });

  it("is one Tab stop, walked by the arrow keys, and Tab comes back to the button used last", async () => {
    const user = userEvent.setup();
    setup();
    const toolbar = screen.getByRole("toolbar", { name: "Formatting" });
    const buttons = within(toolbar).getAllByRole("button");
    expect(buttons.filter((b) => b.tabIndex === 0)).toHaveLength(1);
    const focused = () => document.activeElement?.getAttribute("aria-label");
    // The editor takes the focus a frame after it is set up; the toolbar is reached after that.
    await nextFrame();
    act(() => buttons[0]?.focus());
    expect(focused()).toBe("Bold (Ctrl+B)");
    const steps: Array<[string, string]> = [
      ["{ArrowRight}", "Italic (Ctrl+I)"],
      ["{ArrowLeft}", "Bold (Ctrl+B)"],
      ["{ArrowLeft}", "Code Block"],
      ["{Home}", "Bold (Ctrl+B)"],
      ["{End}", "Code Block"],
      ["{ArrowRight}", "Bold (Ctrl+B)"],
      ["{ArrowRight}{ArrowRight}{ArrowRight}", "Add Link (Ctrl+K)"],
    ];
    for (const [keys, label] of steps) {
      await user.keyboard(keys);
      expect(focused(), keys).toBe(label);
    }
    expect(buttons.filter((b) => b.tabIndex === 0).map((b) => b.getAttribute("aria-label"))).toEqual([
      "Add Link (Ctrl+K)",
    ]);
    await user.tab();
    expect(toolbar.contains(document.activeElement)).toBe(false);
    await user.tab({ shift: true });
    expect(focused()).toBe("Add Link (Ctrl+K)");
  });
});

describe("shortcuts and typing rules", () => {
  it.each([
    ["Ctrl+B", { key: "b", ctrlKey: true }, "<p><strong>word</strong></p>"],
    ["Ctrl+I", { key: "i", ctrlKey: true }, "<p><em>word</em></p>"],
    ["Ctrl+U", { key: "u", ctrlKey: true }, "<p><u>word</u></p>"],
    ["Ctrl+Shift+S", { key: "s", ctrlKey: true, shiftKey: true }, "<p><s>word</s></p>"],
    ["Ctrl+E", { key: "e", ctrlKey: true }, "<p><code>word</code></p>"],
    ["Ctrl+Alt+C", { key: "c", ctrlKey: true, altKey: true }, "<pre><code>word</code></pre>"],
  ])("%s", (_name, key, expected) => {
    const { html, selectText } = setup({ initial: "<p>word</p>" });
    selectText(1, 5);
    press(key.key, key);
    expect(html()).toBe(expected);
  });

  it.each([
    ["- item", "<ul><li><p>item</p></li></ul>"],
    ["1. item", "<ol><li><p>item</p></li></ol>"],
    ["**bold** ", "<p><strong>bold</strong> </p>"],
    ["`code` ", "<p><code>code</code> </p>"],
    ["~~gone~~ ", "<p><s>gone</s> </p>"],
    ["```python x = 1", '<pre><code class="language-python">x = 1</code></pre>'],
    ["``` x", "<pre><code>x</code></pre>"],
    [
      "see www.example.com now",
      `<p>see <a ${LINK} href="https://www.example.com">www.example.com</a> now</p>`,
    ],
    ["# not a heading", "<p># not a heading</p>"],
    ["> not a quote", "<p>&gt; not a quote</p>"],
  ])("typing %j", (typed, expected) => {
    const { html } = setup();
    typeText(typed);
    expect(html()).toBe(expected);
  });

  it("Enter right after three backticks and a language makes the code block, not a message", async () => {
    const { html, onSubmit } = setup();
    typeText("```ts");
    press("Enter");
    await nextFrame();
    expect(onSubmit).not.toHaveBeenCalled();
    expect(html()).toBe('<pre><code class="language-ts"></code></pre>');
  });
});

describe("Add Link", () => {
  const linkField = () => screen.getByRole("textbox", { name: "Enter URL:" });

  it.each([
    ["example.com", `<p><a ${LINK} href="https://example.com">word</a></p>`],
    ["mailto:ann@example.com", `<p><a ${LINK} href="mailto:ann@example.com">word</a></p>`],
  ])("links the selection to %j, asked in the client's own dialog", async (answer, expected) => {
    const user = userEvent.setup();
    const prompt = vi.spyOn(window, "prompt");
    const { html, selectText } = setup({ initial: "<p>word</p>" });
    selectText(1, 5);
    await user.click(screen.getByRole("button", { name: "Add Link (Ctrl+K)" }));
    expect((linkField() as HTMLInputElement).value).toBe("");
    await user.type(linkField(), `${answer}{Enter}`);
    expect(prompt).not.toHaveBeenCalled();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(html()).toBe(expected);
  });

  it("refuses a script address inside the dialog and leaves the text alone", async () => {
    const user = userEvent.setup();
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    const { html, selectText } = setup({ initial: "<p>word</p>" });
    selectText(1, 5);
    press("k", { ctrlKey: true });
    await user.type(await waitFor(linkField), "javascript:alert(1){Enter}");
    expect(screen.getByRole("alert").textContent).toBe(LINK_REJECTED);
    expect(alert).not.toHaveBeenCalled();
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(html()).toBe("<p>word</p>");
  });

  it("with nothing selected puts the address in as linked text; Escape or Cancel changes nothing", async () => {
    const user = userEvent.setup();
    const { html } = setup({ initial: "<p>go</p>" });
    press("k", { ctrlKey: true });
    await user.type(await waitFor(linkField), "x{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    press("k", { ctrlKey: true });
    await user.click(await screen.findByRole("button", { name: "Cancel" }));
    expect(html()).toBe("<p>go</p>");
    press("k", { ctrlKey: true });
    await user.type(await waitFor(linkField), "example.org{Enter}");
    expect(html()).toBe(`<p>go<a ${LINK} href="https://example.org">https://example.org</a></p>`);
  });
});

describe("keys", () => {
  it("Enter hands the HTML over and submits on the next frame", async () => {
    const { onChange, onSubmit } = setup();
    typeText("hello");
    press("Enter");
    expect(onChange).toHaveBeenLastCalledWith("<p>hello</p>");
    expect(onSubmit).not.toHaveBeenCalled();
    await nextFrame();
    expect(onSubmit).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["Shift+Enter starts a new paragraph", { shiftKey: true }, "<p>hello</p><p></p>"],
    ["Ctrl+Enter breaks the line", { ctrlKey: true }, "<p>hello<br></p>"],
  ])("%s and does not send", async (_what, modifiers, expected) => {
    const { html, onSubmit } = setup();
    typeText("hello");
    press("Enter", modifiers);
    await nextFrame();
    expect(onSubmit).not.toHaveBeenCalled();
    expect(html()).toBe(expected);
  });

  it("Shift+Enter splits a list item, and adds a line inside code instead of cutting the block", () => {
    const { html, hostSets, editor } = setup();
    typeText("- one");
    press("Enter", { shiftKey: true });
    typeText("two");
    expect(html()).toBe("<ul><li><p>one</p></li><li><p>two</p></li></ul>");
    hostSets("<pre><code>a</code></pre>");
    act(() => void editor.commands.focus("end"));
    press("Enter", { shiftKey: true });
    typeText("b");
    expect(html()).toBe("<pre><code>a\nb</code></pre>");
  });

  it.each([
    ["an empty editor", "", false, false],
    ["only spaces", "   ", false, false],
    ["an empty editor with files queued", "", true, true],
  ])("Enter in %s sends: %s", async (_what, typed, hasAttachments, sends) => {
    const { onSubmit, html } = setup({ hasAttachments });
    typeText(typed);
    press("Enter");
    await nextFrame();
    expect(onSubmit).toHaveBeenCalledTimes(sends ? 1 : 0);
    if (!sends) expect(html()).toMatch(/<\/p><p><\/p>$/);
  });

  it("Enter starts a new paragraph when submitting on Enter is off", async () => {
    const { onSubmit, html } = setup({ submitOnEnter: false });
    typeText("hello");
    press("Enter");
    await nextFrame();
    expect(onSubmit).not.toHaveBeenCalled();
    expect(html()).toBe("<p>hello</p><p></p>");
  });

  it("Backspace right after a mention leaves a plain @", async () => {
    const { html } = setup({ initial: `<p>hi ${mention("u-ann", "Ann Lee")}</p>` });
    press("Backspace");
    expect(html()).toBe("<p>hi @</p>");
  });
});

describe('emoji short names after ":"', () => {
  const list = () => screen.findByRole("listbox", { name: "Emoji suggestions" });
  const rows = (box: HTMLElement) => within(box).getAllByRole("option");

  it('lists 🎉 for ":tada" and puts the emoji in with Enter, without sending', async () => {
    const { html, onSubmit } = setup();
    typeText("well done :tada");
    const box = await list();
    expect(rows(box)[0].textContent).toContain("🎉:tada:");
    press("Enter");
    await nextFrame();
    expect(onSubmit).not.toHaveBeenCalled();
    expect(html()).toBe("<p>well done 🎉</p>");
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("turns a name typed out into its emoji and leaves times, faces and code alone", async () => {
    const { html, editor } = setup();
    typeText("ok :tad");
    await list();
    typeText("a: and 10:30 :)");
    expect(html()).toBe("<p>ok 🎉 and 10:30 :)</p>");
    act(() => void editor.commands.setContent("<pre><code>x</code></pre>"));
    act(() => void editor.commands.focus("end"));
    typeText(" :tada:");
    await nextFrame();
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(html()).toContain(":tada:");
  });

  it("stays closed while nothing matches, so Enter still sends and Escape still cancels", async () => {
    const onEscape = vi.fn();
    const { onSubmit } = setup({ onEscape });
    typeText("see :zzqq");
    await nextFrame();
    expect(screen.queryByRole("listbox")).toBeNull();
    press("Escape");
    expect(onEscape).toHaveBeenCalled();
    press("Enter");
    await nextFrame();
    expect(onSubmit).toHaveBeenCalled();
  });
});

describe("mention suggestions", () => {
  const list = () => screen.findByRole("listbox", { name: "Mention suggestions" });
  const rows = (box: HTMLElement) => within(box).getAllByRole("option");

  it("lists broadcasts then people, moves with the arrows and inserts with Enter without sending", async () => {
    const { html, onSubmit } = setup();
    typeText("hi @");
    const box = await list();
    expect(box.textContent).toContain("Notify");
    expect(box.textContent).toContain("People");
    expect(rows(box).map((row) => row.textContent)).toEqual([
      "@channelNotify everyone in this channel",
      "@hereNotify currently active teammates",
      "ALAnn Leeann@example.com",
      "BSBob Stonebob@example.com",
    ]);
    expect(rows(box)[0].getAttribute("aria-selected")).toBe("true");
    press("ArrowUp");
    expect(rows(box)[3].getAttribute("aria-selected")).toBe("true");
    press("ArrowDown");
    press("ArrowDown");
    press("ArrowDown");
    expect(rows(box)[2].getAttribute("aria-selected")).toBe("true");
    press("Enter");
    await nextFrame();
    expect(onSubmit).not.toHaveBeenCalled();
    expect(html()).toBe(`<p>hi ${mention("u-ann", "Ann Lee")} </p>`);
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("narrows by the query, picks by mouse and absorbs a space already after the caret", async () => {
    const user = userEvent.setup();
    const { html, editor } = setup({ initial: "<p>ask  please</p>" });
    act(() => void editor.commands.setTextSelection(5));
    typeText("@bo");
    const box = await list();
    expect(box.textContent).not.toContain("Notify");
    await user.hover(rows(box)[0]);
    expect(rows(box)[0].getAttribute("aria-selected")).toBe("true");
    await user.click(rows(box)[0]);
    expect(html()).toBe(`<p>ask ${mention("u-bob", "Bob Stone")} please</p>`);
  });

  it("opens only at the start or after a space, says when nothing matches, and Escape hides it", async () => {
    const { editor } = setup();
    typeText("mail@");
    await nextFrame();
    expect(screen.queryByRole("listbox")).toBeNull();
    act(() => void editor.commands.clearContent());
    typeText("@zzz");
    const box = await list();
    expect(box.textContent).toContain("No matches");
    press("Escape");
    expect(screen.queryByRole("listbox")).toBeNull();
  });
});

describe("slash commands", () => {
  const commands = (action = vi.fn()): SlashCommand[] => [
    { id: "poll", title: "/poll", description: "Create a poll", icon: "📊", action },
  ];

  it("lists matching commands at the start of a line; choosing one removes what was typed and runs it", async () => {
    const action = vi.fn();
    const { html, onSubmit } = setup({ slashCommands: commands(action) });
    typeText("/po");
    const box = await screen.findByRole("listbox", { name: "Commands" });
    expect(within(box).getByRole("option").textContent).toBe("📊/pollCreate a poll");
    press("Enter");
    await nextFrame();
    expect(action).toHaveBeenCalledTimes(1);
    expect(onSubmit).not.toHaveBeenCalled();
    expect(html()).toBe("<p></p>");
  });

  it("shows No commands for an unknown one, and nothing in the middle of a line or without commands", async () => {
    const { editor } = setup({ slashCommands: commands() });
    typeText("/xyz");
    expect((await screen.findByRole("listbox", { name: "Commands" })).textContent).toContain("No commands");
    act(() => void editor.commands.clearContent());
    typeText("and/or");
    await nextFrame();
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("offers nothing where no commands are given", async () => {
    setup();
    typeText("/po");
    await nextFrame();
    expect(screen.queryByRole("listbox")).toBeNull();
  });
});

describe("paste", () => {
  it("turns pasted source code into one code block with its language", () => {
    const { html } = setup();
    paste(editable(), { "text/plain": "def area(r):\n    return 3.14 * r * r" });
    expect(html()).toBe(
      '<pre><code class="language-python">def area(r):\n    return 3.14 * r * r</code></pre>',
    );
  });

  it("leaves prose and pastes inside a code block as text", () => {
    const { html, hostSets, editor } = setup();
    paste(editable(), { "text/plain": "Lunch is at noon (probably)." });
    expect(html()).toBe("<p>Lunch is at noon (probably).</p>");
    hostSets("<pre><code>x</code></pre>");
    act(() => void editor.commands.focus("end"));
    paste(editable(), { "text/plain": "if (a) {\n  b();\n}" });
    expect(html()).toBe("<pre><code>xif (a) {\n  b();\n}</code></pre>");
  });

  it("cleans a web page's HTML down to the message element set", () => {
    const { html } = setup();
    const page = [
      '<meta charset="utf-8"><style>p { color: red }</style>',
      '<h1 style="font-size: 40px">Title</h1>',
      '<div class="article" onclick="steal()"><script>steal()</script>',
      '<p style="color: red">Some <b>bold</b> and <i>italic</i> <b style="font-weight:normal">plain</b> text ',
      '<a href="javascript:steal()">bad link</a> <a href="https://example.com" target="_self" title="t">good</a>',
      '<img src="x" onerror="steal()"></p><table><tr><td>cell</td></tr></table>',
      '<span style="color:red" class="mention" data-type="mention" data-id="u-ann" data-label="Ann">@Ann</span></div>',
    ].join("");
    paste(editable(), { "text/plain": "Title Some bold", "text/html": page });
    const out = html();
    expect(out).toBe(
      "<p>Title</p><p>Some <strong>bold</strong> and <em>italic</em> plain text bad link " +
        `<a ${LINK} href="https://example.com">good</a></p><p>cell${mention("u-ann", "Ann")}</p>`,
    );
    expect(out).not.toMatch(/style|script|onclick|onerror|<img|<h1|<div|<table|javascript/i);
  });
});

describe("content", () => {
  it("follows the host: an empty value clears it, another value replaces it, an echo changes nothing", () => {
    const { html, hostSets, onChange } = setup();
    typeText("draft");
    hostSets("");
    expect(html()).toBe("<p></p>");
    hostSets("<p>Summarize my unread messages across all channels</p>");
    expect(html()).toBe("<p>Summarize my unread messages across all channels</p>");
    typeText("!");
    expect(onChange).toHaveBeenLastCalledWith("<p>Summarize my unread messages across all channels!</p>");
    expect(html()).toBe("<p>Summarize my unread messages across all channels!</p>");
  });

  it("gives its HTML and inserts text at the cursor, as text", () => {
    const { handle, html } = setup({ initial: "<p>ab</p>" });
    act(() => handle.current?.insertText("🎉<b>"));
    expect(handle.current?.getContent()).toBe("<p>ab🎉&lt;b&gt;</p>");
    expect(html()).toBe("<p>ab🎉&lt;b&gt;</p>");
  });

  it("puts an inserted emoji after a draft the host gave until the caret is placed, then at the caret", () => {
    const handle: { current: MessageEditorHandle | null } = { current: null };
    const probe: Probe = { setHeld: () => {} };
    render(<Host ref={handle} probe={probe} initial="<p>restored</p>" />);
    const editor = editorOf();
    act(() => handle.current?.insertText("🎉"));
    expect(editor.getHTML()).toBe("<p>restored🎉</p>");
    act(() => probe.setHeld("<p>other channel</p>"));
    act(() => handle.current?.insertText("🔥"));
    expect(editor.getHTML()).toBe("<p>other channel🔥</p>");
    act(() => void editor.commands.focus(3));
    act(() => handle.current?.insertText("👀"));
    expect(editor.getHTML()).toBe("<p>ot👀her channel🔥</p>");
  });

  it("shows the placeholder of its host and is named by it", () => {
    setup();
    const box = screen.getByRole("textbox", { name: "Message #general" });
    expect(box.querySelector("p")?.getAttribute("data-placeholder")).toBe("Message #general");
  });

  it("writes every element of the message set so that it renders unchanged", () => {
    const full = [
      `<p>a <strong>b</strong> <em>c</em> <s>d</s> <u>e</u> <code>f</code> <a ${LINK} href="https://example.com">g</a><br>h</p>`,
      "<ul><li><p>one</p></li></ul><ol><li><p>two</p><ul><li><p>nested</p></li></ul></li></ol>",
      '<pre><code class="language-null">x = 1</code></pre>',
      `<p>${mention("u-ann", "Ann Lee")} and ${mention("broadcast:here", "here")} hi</p>`,
      "<p></p>",
    ].join("");
    const { html } = setup({ initial: full });
    expect(html()).toBe(full);
    expect(renderMessageHtml(full)).toBe(full);
  });

  it("writes code blocks that readers highlight in the same language", () => {
    const code = '<pre><code class="language-python">x = 1</code></pre><pre><code>plain()</code></pre>';
    const { html } = setup({ initial: code });
    expect(html()).toBe(code);
    const shown = document.createElement("div");
    shown.innerHTML = renderMessageHtml(code);
    const blocks = [...shown.querySelectorAll("pre > code")];
    expect(blocks.map((block) => block.textContent)).toEqual(["x = 1", "plain()"]);
    expect(blocks.map((block) => block.className)).toEqual(["language-python hljs", "hljs"]);
  });

  it("an empty editor is an empty paragraph", () => {
    const { handle } = setup();
    expect(handle.current?.getContent()).toBe("<p></p>");
  });
});

describe("a plain-text offset as a document position", () => {
  // [the document, the plain text a plain field shows of it]
  const docs: [string, string][] = [
    ["<p>a &lt; b</p><p></p><p>next</p>", "a < b\n\nnext"],
    ["<p>one</p><p>two</p>", "one\ntwo"],
    ["<p></p>", ""],
  ];

  it.each(docs)("%s: every offset lands after the same text, past the end at the end", (initial, plain) => {
    setup({ initial });
    const { doc } = editorOf().state;
    for (let offset = 0; offset <= plain.length; offset++)
      expect(doc.textBetween(0, positionOfOffset(doc, offset), "\n")).toBe(plain.slice(0, offset));
    expect(positionOfOffset(doc, plain.length + 5)).toBe(doc.content.size);
  });
});

describe("code blocks", () => {
  it("offer auto, a separator and every highlighter language; a choice sets the block's language", () => {
    const { html } = setup({ initial: "<pre><code>x = 1</code></pre>" });
    const select = screen.getByRole("combobox", { name: "Code language" }) as HTMLSelectElement;
    const options = [...select.options];
    expect(options[0]).toMatchObject({ value: "null", textContent: "auto" });
    expect(options[1].disabled).toBe(true);
    expect(options.slice(2).map((option) => option.value)).toContain("kotlin");
    expect(select.value).toBe("null");
    fireEvent.change(select, { target: { value: "python" } });
    expect(html()).toBe('<pre><code class="language-python">x = 1</code></pre>');
    fireEvent.change(select, { target: { value: "null" } });
    expect(html()).toBe("<pre><code>x = 1</code></pre>");
  });

  it("are highlighted while editing", () => {
    setup({ initial: '<pre><code class="language-python">def f(): return 1</code></pre>' });
    expect(editable().querySelector("code .hljs-keyword")?.textContent).toBe("def");
  });
});

describe("inline edit", () => {
  function edit(initialHtml: string) {
    const onSave = vi.fn();
    const onCancel = vi.fn();
    render(<InlineRichEditor storedHtml={initialHtml} changedBy="you" onSave={onSave} onCancel={onCancel} />);
    const box = screen.getByRole("textbox", { name: "Edit message..." });
    act(() => void editorOf(box).commands.focus("end"));
    return { onSave, onCancel, box, save: () => screen.getByRole("button", { name: "Save" }) };
  }

  it("is seeded with the message's HTML and saves the edited HTML with Enter or Save", async () => {
    const user = userEvent.setup();
    const { onSave, save } = edit("<p>first <strong>draft</strong></p>");
    typeText(" <again>");
    press("Enter");
    await nextFrame();
    expect(onSave).toHaveBeenLastCalledWith("<p>first <strong>draft &lt;again&gt;</strong></p>");
    await user.click(save());
    expect(onSave).toHaveBeenCalledTimes(2);
  });

  it("takes the focus when it opens, so typing and Escape reach it at once", async () => {
    const onCancel = vi.fn();
    render(<InlineRichEditor storedHtml="<p>x</p>" changedBy="you" onSave={vi.fn()} onCancel={onCancel} />);
    const box = screen.getByRole("textbox", { name: "Edit message..." });
    await waitFor(() => expect(box.contains(document.activeElement)).toBe(true));
    const user = userEvent.setup();
    await user.keyboard("{Escape}");
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it("cannot save a blank text; Escape cancels unless a suggestion list takes it", async () => {
    const { onSave, onCancel, save, box } = edit("<p>x</p>");
    act(() => void editorOf(box).commands.clearContent(true));
    expect(save()).toHaveProperty("disabled", true);
    typeText("@");
    await screen.findByRole("listbox", { name: "Mention suggestions" });
    // With the key code a browser sends: the editor then marks Escape handled itself.
    press("Escape", { keyCode: 27 });
    expect(onCancel).not.toHaveBeenCalled();
    press("Escape", { keyCode: 27 });
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(onSave).not.toHaveBeenCalled();
  });

  it("follows an edit from elsewhere until something is typed, then keeps the draft and asks", async () => {
    const user = userEvent.setup();
    const onSave = vi.fn();
    const view = (stored: string, saving = false) => (
      <InlineRichEditor
        storedHtml={stored}
        changedBy="you"
        saving={saving}
        onSave={onSave}
        onCancel={vi.fn()}
      />
    );
    const { rerender } = render(view("<p>one</p>"));
    const box = screen.getByRole("textbox", { name: "Edit message..." });
    const notice = () => screen.getByRole("status").textContent;
    rerender(view("<p>two</p>"));
    await waitFor(() => expect(box.textContent).toBe("two"));
    expect(notice()).toBe("");

    act(() => void editorOf(box).commands.focus("end"));
    typeText(" mine");
    rerender(view("<p>three</p>"));
    await waitFor(() => expect(notice()).toBe("Changed by you. Keep yours or use theirs."));
    expect(box.textContent).toBe("two mine");
    await user.click(screen.getByRole("button", { name: "Keep yours" }));
    expect(notice()).toBe("");
    await user.click(screen.getByRole("button", { name: "Save" }));
    expect(onSave).toHaveBeenLastCalledWith("<p>two mine</p>");

    // While the save is on its way its own edit event changes nothing; a later one asks again.
    rerender(view("<p>two mine</p>", true));
    rerender(view("<p>four</p>"));
    await waitFor(() => expect(notice()).toBe("Changed by you. Keep yours or use theirs."));
    await user.click(screen.getByRole("button", { name: "Use theirs" }));
    await waitFor(() => expect(box.textContent).toBe("four"));
    expect(screen.queryByRole("button", { name: "Use theirs" })).toBeNull();
  });
});

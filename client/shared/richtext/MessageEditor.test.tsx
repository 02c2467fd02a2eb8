// @vitest-environment jsdom
// This file must not import editorTesting: that loads the editor, and here it has to arrive late.
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { type FormEvent, useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { MessageEditor } from "./MessageEditor";

// The layout ProseMirror asks of the page (as editorTesting's shimLayout gives it).
beforeEach(() => {
  document.elementFromPoint ??= () => null;
  const noRects = () => Object.assign([], { item: () => null }) as unknown as DOMRectList;
  const emptyRect = () => new DOMRect(0, 0, 0, 0);
  for (const proto of [Range.prototype, Element.prototype])
    Object.assign(proto, { getClientRects: noRects, getBoundingClientRect: emptyRect });
});

function Host({ initial, label, held }: { initial: string; label: string; held: { html: string } }) {
  const [html, setHtml] = useState(initial);
  held.html = html;
  return <MessageEditor surface="composer" placeholder={label} content={html} onChange={setHtml} />;
}

describe("MessageEditor before the rich-text editor has arrived", () => {
  it("stands in with a plain field, then hands what was typed and the focus to the editor", async () => {
    const submitted = vi.fn((event: FormEvent) => event.preventDefault());
    const typed = { html: "" };
    const formatted = { html: "" };
    render(
      <>
        <form onSubmit={submitted}>
          <Host initial="" label="Message #general" held={typed} />
        </form>
        <Host initial="<p><strong>bold</strong> text</p>" label="Edit message..." held={formatted} />
      </>,
    );

    const field = screen.getByRole("textbox", { name: "Message #general" });
    expect(field.tagName).toBe("TEXTAREA");
    field.focus();
    fireEvent.change(field, { target: { value: "a < b\n\nnext" } });
    expect(typed.html).toBe("<p>a &lt; b</p><p></p><p>next</p>");

    // Enter sends through the form as the editor would; Shift+Enter does not.
    fireEvent.keyDown(field, { key: "Enter", shiftKey: true });
    expect(submitted).not.toHaveBeenCalled();
    fireEvent.keyDown(field, { key: "Enter" });
    expect(submitted).toHaveBeenCalledTimes(1);

    // The caret goes back into the first line, after "a <"; the editor opens with it there.
    (field as HTMLTextAreaElement).setSelectionRange(3, 3);
    fireEvent.select(field);

    // What the plain field cannot hold without loss it shows, but does not let anyone change.
    const other = screen.getByRole("textbox", { name: "Edit message..." }) as HTMLTextAreaElement;
    expect(other.value).toBe("bold text");
    expect(other.readOnly).toBe(true);

    await waitFor(() => expect(document.querySelectorAll(".ProseMirror")).toHaveLength(2), {
      timeout: 20_000,
    });
    const [editor, formattedEditor] = document.querySelectorAll<HTMLElement>(".ProseMirror");
    expect(editor.innerHTML).toContain("<p>a &lt; b</p>");
    expect(editor.textContent).toContain("next");
    await waitFor(() => expect(document.activeElement).toBe(editor));
    const { selection } = (editor as HTMLElement & { editor: { state: { selection: { from: number } } } })
      .editor.state;
    expect(selection.from).toBe(4);
    expect(formattedEditor.querySelector("strong")?.textContent).toBe("bold");
    expect(document.querySelector("textarea")).toBeNull();
    expect(typed.html).toBe("<p>a &lt; b</p><p></p><p>next</p>");
  }, 30_000);
});

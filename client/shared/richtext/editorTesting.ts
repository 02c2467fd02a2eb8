// What ProseMirror needs from a page that jsdom does not lay out. Tests only.

import { act, fireEvent } from "@testing-library/react";
import type { Editor } from "@tiptap/core";
import { vi } from "vitest";
import { loadMessageEditor } from "./MessageEditor";

// Hosts load the editor on first use; tests that drive it have it before anything renders.
await loadMessageEditor();

const emptyRect = () => new DOMRect(0, 0, 0, 0);
const emptyRects = () => Object.assign([], { item: () => null }) as unknown as DOMRectList;

class NoResizeObserver {
  observe() {}
  unobserve() {}
  disconnect() {}
}

/** Call in beforeEach: jsdom lays nothing out, and the setup file unstubs globals after each test. */
export function shimLayout(): void {
  document.elementFromPoint ??= () => null;
  Object.assign(Range.prototype, { getClientRects: emptyRects, getBoundingClientRect: emptyRect });
  vi.stubGlobal("ResizeObserver", NoResizeObserver);
}

/** The editable element of the only editor on the page. */
export function editable(): HTMLElement {
  const element = document.querySelector<HTMLElement>(".ProseMirror");
  if (!element) throw new Error("no editor on the page");
  return element;
}

/** The editor behind the only editor element on the page. */
export function editorOf(element: HTMLElement = editable()): Editor {
  const editor = (element as HTMLElement & { editor?: Editor }).editor;
  if (!editor) throw new Error("no editor behind the element");
  return editor;
}

/**
 * Types text the way the browser hands it to the editor: one character at a time through
 * the editor's text-input handlers (input rules, suggestions), else as plain insertion.
 * jsdom has no layout, so its own typing into contenteditable loses characters.
 */
export function typeText(text: string, element: HTMLElement = editable()): void {
  const { view } = editorOf(element);
  for (const char of text) {
    act(() => {
      const { from, to } = view.state.selection;
      const insert = () => view.state.tr.insertText(char, from, to);
      const handled = view.someProp("handleTextInput", (handler) => handler(view, from, to, char, insert));
      if (!handled) view.dispatch(insert());
    });
  }
}

/**
 * A key press as ProseMirror receives it, e.g. press("Enter", { shiftKey: true }). A Backspace
 * that no handler takes deletes the character before the caret, as the browser would.
 */
export function press(key: string, modifiers: Partial<KeyboardEventInit> = {}, element = editable()): void {
  act(() => {
    const unhandled = fireEvent.keyDown(element, { key, ...modifiers });
    const { view } = editorOf(element);
    const { from, empty } = view.state.selection;
    if (unhandled && key === "Backspace" && empty && from > 1)
      view.dispatch(view.state.tr.delete(from - 1, from));
  });
}

/** Lets the animation frame that follows Enter run. */
export async function nextFrame(): Promise<void> {
  await act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));
}

/** A paste with the given clipboard forms. */
export function paste(target: HTMLElement, data: Record<string, string>): void {
  const clipboardData = {
    types: Object.keys(data),
    getData: (type: string) => data[type] ?? "",
    files: [] as unknown as FileList,
    items: [] as unknown as DataTransferItemList,
  };
  fireEvent.paste(target, { clipboardData });
}

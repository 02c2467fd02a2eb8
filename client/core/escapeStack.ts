// One Escape for the whole screen: panels that close with Escape (the thread, the side
// panels, the narrow window's sidebar) stack up as they open, and one Escape closes the one
// on top, wherever the focus is. A dialog, a menu or an editor that takes the key first marks
// it handled, and then no panel closes. A tooltip only hides itself: it lets the key through.

import { useEffect, useRef } from "react";

type Close = () => void;

const passedOn = new WeakSet<object>();

/** Lets an Escape that something small used (a tooltip hiding) still close the top panel. */
export function letEscapeThrough(event: object): void {
  passedOn.add(event);
}

export class EscapeStack {
  private layers: Array<{ close: Close }> = [];
  private readonly onChange: (size: number) => void;

  constructor(onChange: (size: number) => void = () => {}) {
    this.onChange = onChange;
  }

  /** Adds a layer on top; the returned function removes it, wherever it is by then. */
  push(close: Close): () => void {
    const layer = { close };
    this.layers.push(layer);
    this.onChange(this.layers.length);
    return () => {
      const index = this.layers.indexOf(layer);
      if (index < 0) return;
      this.layers.splice(index, 1);
      this.onChange(this.layers.length);
    };
  }

  get size(): number {
    return this.layers.length;
  }

  /** Closes the top layer for an Escape nobody else took; true when one closed. */
  handle(event: Pick<KeyboardEvent, "key" | "defaultPrevented" | "isComposing" | "preventDefault">): boolean {
    if (event.key !== "Escape" || event.isComposing) return false;
    if (event.defaultPrevented && !passedOn.has(event)) return false;
    const top = this.layers[this.layers.length - 1];
    if (!top) return false;
    event.preventDefault();
    top.close();
    return true;
  }
}

const onKeyDown = (event: KeyboardEvent) => {
  screenStack.handle(event);
};

// The document listener is there only while some layer is open. It listens in the bubbling
// phase, after every element's own handling of the key.
const screenStack = new EscapeStack((size) => {
  if (size === 1) document.addEventListener("keydown", onKeyDown);
  else if (size === 0) document.removeEventListener("keydown", onKeyDown);
});

/** While `open`, Escape closes this layer when it is the latest opened of those still open. */
export function useEscapeLayer(open: boolean, close: Close): void {
  const latest = useRef(close);
  latest.current = close;
  useEffect(() => {
    if (!open) return;
    return screenStack.push(() => latest.current());
  }, [open]);
}

// Whether the user can see the page and it has the keyboard focus, as a store that follows
// the window: what decides that a message on screen has been read.
import type { Store } from "./store";

export interface PageAttention {
  focused: boolean;
  visible: boolean;
}

const ALWAYS: PageAttention = { focused: true, visible: true };

function current(): PageAttention {
  return {
    focused: document.hasFocus(),
    visible: document.visibilityState !== "hidden",
  };
}

let page: Store<PageAttention> | null = null;

/** The page's attention; one store for the page. Without a page it is always attended. */
export function pageAttention(): Store<PageAttention> {
  if (typeof document === "undefined" || typeof window === "undefined") {
    return { subscribe: () => () => {}, getSnapshot: () => ALWAYS };
  }
  if (page) return page;
  let snapshot = current();
  const listeners = new Set<() => void>();
  // True when the page's state differs from the snapshot, which then takes it.
  const take = (): boolean => {
    const next = current();
    if (next.focused === snapshot.focused && next.visible === snapshot.visible) return false;
    snapshot = next;
    return true;
  };
  const refresh = () => {
    if (take()) for (const listener of [...listeners]) listener();
  };
  // The window also blurs when the focus moves into a frame of the page; the document
  // still has it then, which is known only once the move is over.
  const afterBlur = () => setTimeout(refresh, 0);
  page = {
    subscribe(listener) {
      if (listeners.size === 0) {
        take();
        window.addEventListener("focus", refresh);
        window.addEventListener("blur", afterBlur);
        document.addEventListener("visibilitychange", refresh);
      }
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
        if (listeners.size > 0) return;
        window.removeEventListener("focus", refresh);
        window.removeEventListener("blur", afterBlur);
        document.removeEventListener("visibilitychange", refresh);
      };
    },
    getSnapshot: () => {
      // Unwatched, the snapshot follows the page on every read.
      if (listeners.size === 0) take();
      return snapshot;
    },
  };
  return page;
}

import { useSyncExternalStore } from "react";

/** The one message of a list that shows its toolbar; items re-render only when they gain or lose it. */
export class HoverState {
  #id: string | null = null;
  #pendingRelease = 0;
  #listeners = new Set<() => void>();

  get = (): string | null => this.#id;

  set(id: string | null): void {
    this.#pendingRelease += 1;
    if (this.#id === id) return;
    this.#id = id;
    for (const listener of this.#listeners) listener();
  }

  /**
   * Clears the hover when it still belongs to this message. A pointer moving between two
   * elements leaves one before it enters the other, so the clearing waits for that entry.
   */
  release(id: string): void {
    const ticket = ++this.#pendingRelease;
    queueMicrotask(() => {
      if (ticket === this.#pendingRelease && this.#id === id) this.set(null);
    });
  }

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => {
      this.#listeners.delete(listener);
    };
  };
}

export function useIsHovered(hover: HoverState, id: string): boolean {
  return useSyncExternalStore(hover.subscribe, () => hover.get() === id);
}

import { useSyncExternalStore } from "react";

/** The one message of a list that shows its toolbar; items re-render only when they gain or lose it. */
export class HoverState {
  #id: string | null = null;
  #listeners = new Set<() => void>();

  get = (): string | null => this.#id;

  set(id: string | null): void {
    if (this.#id === id) return;
    this.#id = id;
    for (const listener of this.#listeners) listener();
  }

  /** Clears the hover only when it still belongs to this message. */
  release(id: string): void {
    if (this.#id === id) this.set(null);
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

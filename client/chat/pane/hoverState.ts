import { type Store, ValueStore } from "@client/core/store";
import { useStore } from "@client/core/useStore";

/** The one message of a list that shows its toolbar; items re-render only when they gain or lose it. */
export class HoverState implements Store<string | null> {
  readonly #id = new ValueStore<string | null>(null);
  #pendingRelease = 0;

  subscribe = (listener: () => void): (() => void) => this.#id.subscribe(listener);

  getSnapshot = (): string | null => this.#id.getSnapshot();

  set(id: string | null): void {
    this.#pendingRelease += 1;
    this.#id.set(id);
  }

  /**
   * Clears the hover when it still belongs to this message. A pointer moving between two
   * elements leaves one before it enters the other, so the clearing waits for that entry.
   */
  release(id: string): void {
    const ticket = ++this.#pendingRelease;
    queueMicrotask(() => {
      if (ticket === this.#pendingRelease && this.getSnapshot() === id) this.set(null);
    });
  }
}

export function useIsHovered(hover: HoverState, id: string): boolean {
  return useStore(hover, (hovered) => hovered === id);
}

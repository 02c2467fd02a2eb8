import { transformCallback, unregisterCallback } from "./bridge";

export interface ChannelCallbacks {
  register(callback: (payload: unknown) => void): number;
  unregister(id: number): void;
}

type ChannelFrame<T> = { index: number; message: T } | { index: number; end: true };

/**
 * The page's end of a progress channel. The shell numbers its messages; they are
 * delivered strictly in index order, early arrivals wait for the gap to fill, and
 * the receiver unregisters itself once everything before the end has arrived.
 */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
  #next = 0;
  #endIndex: number | undefined;
  #pending = new Map<number, T>();

  #unregister: (id: number) => void;

  constructor(
    onmessage: (message: T) => void = () => {},
    callbacks: ChannelCallbacks = { register: transformCallback, unregister: unregisterCallback },
  ) {
    this.onmessage = onmessage;
    this.#unregister = callbacks.unregister;
    this.id = callbacks.register((frame) => this.receive(frame as ChannelFrame<T>));
  }

  /** Feeds one frame as the shell sends it; public for the receiver's tests. */
  receive(frame: ChannelFrame<T>): void {
    if (!frame || typeof frame.index !== "number" || frame.index < this.#next) return;
    if ("end" in frame) {
      this.#endIndex = frame.index;
    } else {
      this.#pending.set(frame.index, frame.message);
    }
    while (this.#pending.has(this.#next)) {
      const message = this.#pending.get(this.#next) as T;
      this.#pending.delete(this.#next);
      this.#next += 1;
      this.onmessage(message);
    }
    if (this.#endIndex !== undefined && this.#next === this.#endIndex) {
      this.#unregister(this.id);
    }
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

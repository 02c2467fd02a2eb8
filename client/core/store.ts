// The one contract every store of the client keeps, so that one hook (`useStore`) binds any
// of them to React and tests drive them without a DOM.

export type Listener = () => void;

/**
 * A source of immutable snapshots. `getSnapshot` returns the same value until something
 * changed (React compares snapshots by identity, and a fresh value on every call would
 * render without end); every change replaces the snapshot and then tells the listeners.
 */
export interface Store<T> {
  subscribe(listener: Listener): () => void;
  getSnapshot(): T;
}

/** The listener set of a store; `notify` tells a copy, so a listener may unsubscribe itself. */
export class Listeners {
  readonly #listeners = new Set<Listener>();

  add(listener: Listener): () => void {
    this.#listeners.add(listener);
    return () => {
      this.#listeners.delete(listener);
    };
  }

  notify(): void {
    for (const listener of [...this.#listeners]) listener();
  }
}

/** A store over one value that is replaced as a whole; setting an equal value tells nobody. */
export class ValueStore<T> implements Store<T> {
  #value: T;
  readonly #listeners = new Listeners();

  constructor(initial: T) {
    this.#value = initial;
  }

  subscribe = (listener: Listener): (() => void) => this.#listeners.add(listener);

  getSnapshot = (): T => this.#value;

  set(next: T): void {
    if (Object.is(next, this.#value)) return;
    this.#value = next;
    this.#listeners.notify();
  }

  update(change: (current: T) => T): void {
    this.set(change(this.#value));
  }
}

/** A store that never changes: what a view binds when it has nothing to follow. */
export function constantStore<T>(value: T): Store<T> {
  return { subscribe: () => () => {}, getSnapshot: () => value };
}

/**
 * Equal when both are the same value, or arrays of the same entries, or plain objects with
 * the same own keys holding the same values: for selectors that build a new array or
 * object on every call.
 */
export function shallowEqual<T>(a: T, b: T): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const keysA = Object.keys(a);
  if (keysA.length !== Object.keys(b).length) return false;
  return keysA.every(
    (key) =>
      Object.hasOwn(b, key) &&
      Object.is((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key]),
  );
}

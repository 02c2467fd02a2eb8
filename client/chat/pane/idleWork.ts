// Work a frame should not wait for, done in the page's idle time a little at a time.

/** How long one slice may run when the page gives no idle deadline. */
const SLICE_MS = 4;

interface Deadline {
  timeRemaining(): number;
  readonly didTimeout?: boolean;
}

export type IdleScheduler = (run: (deadline: Deadline) => void) => () => void;

/** The page's idle callback where it has one; else a task soon after, with a short slice. */
export const pageIdle: IdleScheduler = (run) => {
  if (typeof requestIdleCallback === "function") {
    const handle = requestIdleCallback(run, { timeout: 500 });
    return () => cancelIdleCallback(handle);
  }
  const handle = setTimeout(() => {
    const end = performance.now() + SLICE_MS;
    run({ timeRemaining: () => Math.max(0, end - performance.now()) });
  }, 0);
  return () => clearTimeout(handle);
};

/**
 * A queue of items done one at a time while the page is idle; setting new items replaces the
 * ones not done yet, so only what is wanted now is done. At least one item is done per slice,
 * so the queue drains even on a page that is never idle for long.
 */
export class IdleQueue<T> {
  #items: T[] = [];
  #cancel: (() => void) | null = null;

  constructor(
    private readonly work: (item: T) => void,
    private readonly schedule: IdleScheduler = pageIdle,
  ) {}

  set(items: T[]): void {
    this.#items = items;
    if (items.length > 0 && !this.#cancel) this.#next();
  }

  dispose(): void {
    this.#items = [];
    this.#cancel?.();
    this.#cancel = null;
  }

  #next(): void {
    this.#cancel = this.schedule((deadline) => {
      this.#cancel = null;
      let done = 0;
      while (this.#items.length > 0 && (done === 0 || deadline.timeRemaining() > 1)) {
        this.work(this.#items.shift() as T);
        done++;
      }
      if (this.#items.length > 0) this.#next();
    });
  }
}

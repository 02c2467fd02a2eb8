// Creations that the service places after the last of their kind (cards of a list, lists of a
// board, comments, checklist items) must reach it in the order the user made them: sent side by
// side, a quick second one can overtake the first. Each key keeps one chain; a task waits for
// the one before it to settle, whatever its outcome, so one failure never holds back the rest.

export class InOrder {
  readonly #tails = new Map<string, Promise<unknown>>();

  /** Runs `task` after every task handed in before it under `key`; answers what `task` does. */
  run<T>(key: string, task: () => Promise<T>): Promise<T> {
    const before = this.#tails.get(key) ?? Promise.resolve();
    const result = before.then(task);
    const settled = result.then(
      () => undefined,
      () => undefined,
    );
    this.#tails.set(key, settled);
    // An idle key leaves nothing behind.
    void settled.then(() => {
      if (this.#tails.get(key) === settled) this.#tails.delete(key);
    });
    return result;
  }

  /** How many keys have a task running or waiting. */
  get busyKeys(): number {
    return this.#tails.size;
  }
}

// An in-memory stand-in for the cache's database, with the same key ranges, and a manual clock
// for the writer's settle timers and idle callbacks.
import type { CacheDatabase, RecordKey } from "./database";
import type { CacheRecord, RecordOwner } from "./policy";
import type { CacheTiming } from "./workspaceCache";

export class MemoryCacheDatabase implements CacheDatabase {
  readonly records = new Map<string, unknown>();
  writes = 0;

  static keyOf(key: RecordKey): string {
    return JSON.stringify(key);
  }

  put(key: RecordKey, value: unknown): void {
    this.records.set(MemoryCacheDatabase.keyOf(key), value);
  }

  value(key: RecordKey): unknown {
    return this.records.get(MemoryCacheDatabase.keyOf(key));
  }

  keys(): RecordKey[] {
    return [...this.records.keys()].map((key) => JSON.parse(key) as RecordKey);
  }

  #deleteWhere(match: (key: RecordKey) => boolean): void {
    for (const key of this.keys()) if (match(key)) this.records.delete(MemoryCacheDatabase.keyOf(key));
  }

  /** Reads wait for this while set (a slow disk). */
  readsWaitFor: Promise<void> | null = null;

  async get(keys: RecordKey[]): Promise<unknown[]> {
    await this.readsWaitFor;
    return keys.map((key) => this.value(key));
  }

  async pages(owner: RecordOwner): Promise<unknown[]> {
    return this.keys()
      .filter((k) => k[0] === owner.userId && k[1] === owner.orgId && k[2] === "page")
      .map((k) => this.value(k));
  }

  async write(puts: Array<[RecordKey, CacheRecord]>, deletes: RecordKey[]): Promise<void> {
    this.writes++;
    for (const key of deletes) this.records.delete(MemoryCacheDatabase.keyOf(key));
    // Stored as a copy, as IndexedDB's structured clone does.
    for (const [key, record] of puts) this.put(key, structuredClone(record));
  }

  async deleteUser(userId: string): Promise<void> {
    this.#deleteWhere((k) => k[0] === userId);
  }

  async deleteWorkspace(owner: RecordOwner): Promise<void> {
    this.#deleteWhere((k) => k[0] === owner.userId && k[1] === owner.orgId);
  }

  async deleteOthers(userId: string): Promise<void> {
    this.#deleteWhere((k) => k[0] !== userId);
  }
}

/** Timers that run only when the test says how much time passed; idle work runs right then. */
export class ManualCacheTiming implements CacheTiming {
  #now = 0;
  #timers = new Map<number, { at: number; run: () => void }>();
  #next = 1;
  #idle: Array<() => void> = [];

  setTimeout(run: () => void, ms: number): unknown {
    const id = this.#next++;
    this.#timers.set(id, { at: this.#now + ms, run });
    return id;
  }

  clearTimeout(handle: unknown): void {
    this.#timers.delete(handle as number);
  }

  whenIdle(run: () => void): void {
    this.#idle.push(run);
  }

  /** Moves the clock on, firing due timers in order, then runs the idle work they queued. */
  async advance(ms: number): Promise<void> {
    const until = this.#now + ms;
    for (;;) {
      const due = [...this.#timers.entries()]
        .filter(([, t]) => t.at <= until)
        .sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      this.#timers.delete(due[0]);
      this.#now = due[1].at;
      due[1].run();
    }
    this.#now = until;
    for (const run of this.#idle.splice(0)) run();
    // Lets the writes the idle work started finish.
    for (let i = 0; i < 5; i++) await Promise.resolve();
  }
}

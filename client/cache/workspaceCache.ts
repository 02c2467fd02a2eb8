// The local cache of the workspaces a user opened: read once when the workspace screen
// starts, written in the background once changes settle, deleted at once when the user's
// session ends or the user leaves a workspace. Reads never see another user's records: the
// first read for a user deletes everyone else's.
import type { Channel, ChatMessage } from "@client/shared/records";
import type { UserRecord } from "@client/shared/userCache";
import { type CacheDatabase, pageKey, type RecordKey, workspaceKey } from "./database";
import {
  acceptedRecord,
  afterOpened,
  CACHE_VERSION,
  CACHED_CHANNEL_LIMIT,
  CACHED_PEOPLE_LIMIT,
  type CacheRecord,
  fitBudget,
  keptPage,
  namedPeople,
  type PageRecord,
  type RecordOwner,
  type WorkspaceRecord,
} from "./policy";

/** A channel's timeline as the cache is given it: its messages oldest first. */
export interface TimelineView {
  ordered: readonly ChatMessage[];
  hasMoreMessages: boolean;
  /** Known complete up to here; null when nothing of it is known. */
  syncedSeq: number | null;
}

/** Where a writer reads the state it keeps, when it writes. */
export interface CacheSource {
  /** Null while the list is not known: nothing is written then. */
  channels(): readonly Channel[] | null;
  orgName(): string | null;
  timeline(channelId: string): TimelineView | null;
  person(userId: string): UserRecord | undefined;
}

export interface RestoredPage {
  channelId: string;
  messages: ChatMessage[];
  hasMoreMessages: boolean;
  syncedSeq: number;
}

export interface RestoredWorkspace {
  channels: Channel[];
  /** The channel open last, when its page is kept. */
  lastChannelId: string | null;
  people: UserRecord[];
  /** The last channel's page, read first. */
  lastPage: RestoredPage | null;
  /** The other channels' pages, read after the first paint's. */
  otherPages(): Promise<RestoredPage[]>;
  /** The recency list and page sizes the writer continues from. */
  record: WorkspaceRecord;
}

export interface CacheTiming {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  /** Runs work when the page is idle, so a write never takes a frame's time. */
  whenIdle(run: () => void): void;
}

const idle = (run: () => void) => {
  const request = (globalThis as { requestIdleCallback?: (run: () => void, o: object) => unknown })
    .requestIdleCallback;
  if (request) request(run, { timeout: 2000 });
  else setTimeout(run, 0);
};

export const browserCacheTiming: CacheTiming = {
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  whenIdle: idle,
};

/** Quiet time after the last change before a write; a stream of changes is written at the latest after the cap. */
export const SETTLE_MS = 1500;
export const SETTLE_CAP_MS = 10_000;

function restoredPage(record: PageRecord): RestoredPage {
  return {
    channelId: record.channelId,
    messages: record.messages,
    hasMoreMessages: record.hasMoreMessages,
    syncedSeq: record.syncedSeq,
  };
}

function emptyRecord(owner: RecordOwner): WorkspaceRecord {
  return {
    version: CACHE_VERSION,
    kind: "workspace",
    ...owner,
    orgName: null,
    channels: [],
    recent: [],
    sizes: {},
    people: [],
  };
}

export class WorkspaceCache {
  // Bumped when a user's cache is deleted, so that a write planned before never lands after.
  #generations = new Map<string, number>();
  #writers = new Set<CacheWriter>();
  #cleanedFor: string | null = null;
  // A read started before the workspace screen asked for it (at the client's start).
  #early: { key: string; read: Promise<RestoredWorkspace | null> } | null = null;

  constructor(
    private readonly db: CacheDatabase | null,
    private readonly timing: CacheTiming = browserCacheTiming,
  ) {}

  get enabled(): boolean {
    return this.db !== null;
  }

  generation(userId: string): number {
    return this.#generations.get(userId) ?? 0;
  }

  /**
   * Starts reading a workspace before the screen that shows it is there, so that the database's
   * first answer does not wait for the screen's script. The next restore of it takes this read.
   */
  prefetch(owner: RecordOwner): void {
    if (!this.db) return;
    this.#early = { key: `${owner.userId}\n${owner.orgId}`, read: this.#read(owner) };
  }

  /** The cached workspace of a user, or null; records of an unknown version are dropped. */
  restore(owner: RecordOwner): Promise<RestoredWorkspace | null> {
    const early = this.#early;
    this.#early = null;
    if (early && early.key === `${owner.userId}\n${owner.orgId}`) return early.read;
    return this.#read(owner);
  }

  async #read(owner: RecordOwner): Promise<RestoredWorkspace | null> {
    const db = this.db;
    if (!db) return null;
    try {
      return await this.#readRecords(db, owner);
    } catch (error) {
      console.warn("[Cache] Could not read the cached workspace:", error);
      return null;
    } finally {
      // Other users' records are never read; they go once this read is done, since a deletion
      // over the whole store would hold the read back.
      if (this.#cleanedFor !== owner.userId) {
        this.#cleanedFor = owner.userId;
        db.deleteOthers(owner.userId).catch((error) => console.warn("[Cache] Cleanup failed:", error));
      }
    }
  }

  async #readRecords(db: CacheDatabase, owner: RecordOwner): Promise<RestoredWorkspace | null> {
    const generation = this.generation(owner.userId);
    const [stored] = await db.get([workspaceKey(owner)]);
    const record = acceptedRecord(stored, "workspace", owner);
    if (!record) {
      // Nothing, or a record of another version: whatever is stored for the workspace goes.
      if (stored !== undefined) await db.deleteWorkspace(owner);
      return null;
    }
    const last = record.recent[0] ?? null;
    const [lastStored] = last ? await db.get([pageKey(owner, last)]) : [undefined];
    const lastRecord = last ? acceptedRecord(lastStored, "page", owner) : null;
    if (this.generation(owner.userId) !== generation) return null;
    return {
      channels: record.channels,
      lastChannelId: lastRecord ? last : null,
      people: record.people,
      lastPage: lastRecord ? restoredPage(lastRecord) : null,
      otherPages: async () => {
        // Read once the first paint is done: many pages take a while to come back.
        await new Promise<void>((resolve) => this.timing.whenIdle(resolve));
        const all = await db.pages(owner);
        if (this.generation(owner.userId) !== generation) return [];
        const pages: RestoredPage[] = [];
        for (const value of all) {
          const page = acceptedRecord(value, "page", owner);
          if (page && page.channelId !== last && record.recent.includes(page.channelId))
            pages.push(restoredPage(page));
        }
        return pages;
      },
      record,
    };
  }

  /** Starts keeping a workspace's state from `source`, continuing a restored record. */
  follow(owner: RecordOwner, source: CacheSource, restored: WorkspaceRecord | null): CacheWriter {
    const writer = new CacheWriter(this, owner, source, restored ?? emptyRecord(owner), this.timing, (w) =>
      this.#writers.delete(w),
    );
    if (this.db) this.#writers.add(writer);
    return writer;
  }

  /** Deletes everything of a user at once (signing out, an ended session, a password change). */
  forgetUser(userId: string): Promise<void> {
    this.#generations.set(userId, this.generation(userId) + 1);
    for (const writer of [...this.#writers]) if (writer.owner.userId === userId) writer.stop();
    return this.#delete(this.db?.deleteUser(userId));
  }

  /** Deletes one workspace of a user at once (leaving it, being removed). */
  forgetWorkspace(owner: RecordOwner): Promise<void> {
    this.#generations.set(owner.userId, this.generation(owner.userId) + 1);
    for (const writer of [...this.#writers])
      if (writer.owner.userId === owner.userId && writer.owner.orgId === owner.orgId) writer.stop();
    return this.#delete(this.db?.deleteWorkspace(owner));
  }

  async #delete(deletion: Promise<void> | undefined): Promise<void> {
    try {
      await deletion;
    } catch (error) {
      console.warn("[Cache] Could not delete cached records:", error);
    }
  }

  /** Writes a planned change unless the user's cache was deleted since it was planned. */
  async write(
    owner: RecordOwner,
    generation: number,
    puts: Array<[RecordKey, CacheRecord]>,
    deletes: RecordKey[],
  ): Promise<void> {
    if (!this.db || this.generation(owner.userId) !== generation) return;
    try {
      await this.db.write(puts, deletes);
    } catch (error) {
      console.warn("[Cache] Could not write the cache:", error);
    }
  }
}

/** Keeps one workspace's cache in step with its state, in the background. */
export class CacheWriter {
  #record: WorkspaceRecord;
  #dirtyPages = new Set<string>();
  // Pages of channels that fell off the recency list, deleted with the next write.
  #dropped = new Set<string>();
  #dirty = false;
  #settle: unknown = null;
  #cap: unknown = null;
  #stopped = false;
  readonly #generation: number;

  constructor(
    private readonly cache: WorkspaceCache,
    readonly owner: RecordOwner,
    private readonly source: CacheSource,
    record: WorkspaceRecord,
    private readonly timing: CacheTiming,
    private readonly onStop: (writer: CacheWriter) => void,
  ) {
    this.#record = record;
    this.#generation = cache.generation(owner.userId);
  }

  /** The channel list or the people changed. */
  changed(): void {
    this.#dirty = true;
    this.#arm();
  }

  /** A channel's timeline changed. */
  timelineChanged(channelId: string): void {
    if (!this.#record.recent.includes(channelId)) return;
    this.#dirtyPages.add(channelId);
    this.changed();
  }

  /** A channel was opened: it becomes the most recent, and one may fall off the end. */
  opened(channelId: string): void {
    if (this.#record.recent[0] !== channelId) {
      const { recent, evicted } = afterOpened(this.#record.recent, channelId, CACHED_CHANNEL_LIMIT);
      this.#record = { ...this.#record, recent };
      for (const id of evicted) this.#dropped.add(id);
      this.#dropped.delete(channelId);
    }
    this.timelineChanged(channelId);
  }

  /** Writes what is pending now (tests, the page going away). */
  flush(): Promise<void> {
    this.#disarm();
    return this.#write();
  }

  stop(): void {
    this.#stopped = true;
    this.#disarm();
    this.onStop(this);
  }

  #arm(): void {
    if (this.#stopped) return;
    if (this.#settle !== null) this.timing.clearTimeout(this.#settle);
    this.#settle = this.timing.setTimeout(() => this.#due(), SETTLE_MS);
    this.#cap ??= this.timing.setTimeout(() => this.#due(), SETTLE_CAP_MS);
  }

  #disarm(): void {
    if (this.#settle !== null) this.timing.clearTimeout(this.#settle);
    if (this.#cap !== null) this.timing.clearTimeout(this.#cap);
    this.#settle = null;
    this.#cap = null;
  }

  #due(): void {
    this.#disarm();
    this.timing.whenIdle(() => void this.#write());
  }

  async #write(): Promise<void> {
    if (this.#stopped || (!this.#dirty && this.#dirtyPages.size === 0)) return;
    const listedChannels = this.source.channels();
    if (!listedChannels) return;
    this.#dirty = false;
    const puts: Array<[RecordKey, CacheRecord]> = [];
    const sizes = { ...this.#record.sizes };
    const pages = new Map<string, ChatMessage[]>();
    for (const channelId of this.#dirtyPages) {
      const timeline = this.source.timeline(channelId);
      if (!timeline) continue;
      const kept = keptPage(timeline.ordered, timeline.hasMoreMessages);
      const page: PageRecord = {
        version: CACHE_VERSION,
        kind: "page",
        ...this.owner,
        channelId,
        messages: kept.messages,
        hasMoreMessages: kept.hasMoreMessages,
        syncedSeq: timeline.syncedSeq ?? 0,
      };
      sizes[channelId] = JSON.stringify(page.messages).length;
      pages.set(channelId, page.messages);
      puts.push([pageKey(this.owner, channelId), page]);
    }
    this.#dirtyPages.clear();
    const channels = [...listedChannels];
    const listed = new Set(channels.map((c) => c.id));
    const { kept, evicted } = fitBudget(this.#record.recent, sizes, listed);
    for (const id of this.#dropped) evicted.push(id);
    this.#dropped.clear();
    for (const id of evicted) delete sizes[id];
    const keptPuts = puts.filter(([key]) => kept.includes(key[3] as string));
    // People of the pages written now plus those already kept; names refresh as they are seen.
    const people = new Map(this.#record.people.map((p) => [p.id, p]));
    for (const id of namedPeople(pages.values())) {
      const person = this.source.person(id);
      if (person) people.set(id, person);
    }
    this.#record = {
      ...this.#record,
      orgName: this.source.orgName() ?? this.#record.orgName,
      channels,
      recent: kept,
      sizes,
      people: [...people.values()].slice(-CACHED_PEOPLE_LIMIT),
    };
    const deletes = evicted.map((id) => pageKey(this.owner, id));
    await this.cache.write(
      this.owner,
      this.#generation,
      [[workspaceKey(this.owner), this.#record], ...keptPuts],
      deletes,
    );
  }
}

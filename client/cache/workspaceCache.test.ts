import type { Channel, ChatMessage, MessageRecord } from "@client/shared/records";
import { toMessage } from "@client/shared/records";
import type { UserRecord } from "@client/shared/userCache";
import { toUserRecord } from "@client/shared/userCache";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { pageKey, type RecordKey, workspaceKey } from "./database";
import {
  acceptedRecord,
  afterOpened,
  CACHE_VERSION,
  CACHED_CHANNEL_LIMIT,
  fitBudget,
  keptPage,
  namedPeople,
  type PageRecord,
  type WorkspaceRecord,
} from "./policy";
import { ManualCacheTiming, MemoryCacheDatabase } from "./testing";
import {
  type CacheSource,
  SETTLE_CAP_MS,
  SETTLE_MS,
  type TimelineView,
  WorkspaceCache,
} from "./workspaceCache";

const ann = { userId: "ann", orgId: "org-1" };
const msg = (id: number, extra: Partial<MessageRecord> = {}): ChatMessage =>
  toMessage({ id, text: `m${id}`, user_id: "u2", timestamp: 1000 + id, message_seq: id, ...extra }, "ann");
const local = (id: string, extra: Partial<ChatMessage> = {}): ChatMessage => ({
  ...toMessage({ id, text: "mine", user_id: "ann", timestamp: 9000 }, "ann"),
  ...extra,
});
const channel = (id: string): Channel => ({
  id,
  name: id,
  description: null,
  isPublic: true,
  isDm: false,
  orgId: "org-1",
  createdAt: "2026-01-01T00:00:00Z",
  unreadCount: 0,
  lastReadAt: null,
});
const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => msg(from + i));
const ids = (messages: readonly ChatMessage[]) => messages.map((m) => m.id);

function workspaceRecord(extra: Partial<WorkspaceRecord> = {}): WorkspaceRecord {
  return {
    version: CACHE_VERSION,
    kind: "workspace",
    ...ann,
    orgName: "Acme",
    channels: [channel("c1")],
    recent: ["c1"],
    sizes: {},
    people: [],
    ...extra,
  };
}

function pageRecord(channelId: string, extra: Partial<PageRecord> = {}): PageRecord {
  return {
    version: CACHE_VERSION,
    kind: "page",
    ...ann,
    channelId,
    messages: [msg(1)],
    hasMoreMessages: false,
    syncedSeq: 1,
    ...extra,
  };
}

describe("the version rule", () => {
  const cases: Array<[string, unknown, "workspace" | "page", boolean]> = [
    ["a workspace record of this version", workspaceRecord(), "workspace", true],
    ["a page record of this version", pageRecord("c1"), "page", true],
    ["an older version", workspaceRecord({ version: CACHE_VERSION - 1 }), "workspace", false],
    ["an unknown newer version", workspaceRecord({ version: CACHE_VERSION + 1 }), "workspace", false],
    ["a version given as text", { ...workspaceRecord(), version: String(CACHE_VERSION) }, "workspace", false],
    ["no version", { ...workspaceRecord(), version: undefined }, "workspace", false],
    ["another user's record", workspaceRecord({ userId: "bob" }), "workspace", false],
    ["another workspace's record", workspaceRecord({ orgId: "org-2" }), "workspace", false],
    ["a page where a workspace is asked for", pageRecord("c1"), "workspace", false],
    [
      "a workspace record without its channel list",
      { ...workspaceRecord(), channels: null },
      "workspace",
      false,
    ],
    ["a page without its cursor", { ...pageRecord("c1"), syncedSeq: "3" }, "page", false],
    ["a page without messages", { ...pageRecord("c1"), messages: {} }, "page", false],
    ["nothing stored", undefined, "workspace", false],
    ["a text", "workspace", "workspace", false],
  ];
  it.each(cases)("%s", (_name, value, kind, accepted) => {
    expect(acceptedRecord(value, kind, ann) !== null).toBe(accepted);
  });
});

describe("what is kept of a timeline", () => {
  const cases: Array<[string, ChatMessage[], boolean, number, string[], boolean]> = [
    ["a short timeline whole", range(1, 3), false, 5, ["1", "2", "3"], false],
    ["the newest of a long one, older history then exists", range(1, 8), false, 5, ids(range(4, 8)), true],
    ["a page known to have older history keeps saying so", range(1, 3), true, 5, ["1", "2", "3"], true],
    [
      "entries not confirmed by the service are left to the send queue",
      [msg(1), local("temp-a", { _optimistic: true }), msg(2), local("temp-b", { _failed: true })],
      false,
      5,
      ["1", "2"],
      false,
    ],
    [
      "local entries do not take places of confirmed ones",
      [...range(1, 5), local("temp-a"), local("temp-b")],
      false,
      5,
      ids(range(1, 5)),
      false,
    ],
    ["an empty timeline", [], false, 5, [], false],
  ];
  it.each(cases)("%s", (_name, ordered, hasMore, limit, kept, keptHasMore) => {
    const page = keptPage(ordered, hasMore, limit);
    expect(ids(page.messages)).toEqual(kept);
    expect(page.hasMoreMessages).toBe(keptHasMore);
  });
});

describe("which channels keep their page", () => {
  const recencyCases: Array<[string, string[], string, number, string[], string[]]> = [
    ["a new channel goes first", ["a", "b"], "c", 3, ["c", "a", "b"], []],
    ["a channel opened again moves first", ["a", "b", "c"], "c", 3, ["c", "a", "b"], []],
    ["the first stays first", ["a", "b"], "a", 3, ["a", "b"], []],
    ["past the limit the least recent falls off", ["a", "b", "c"], "d", 3, ["d", "a", "b"], ["c"]],
  ];
  it.each(recencyCases)("%s", (_name, recent, opened, limit, next, evicted) => {
    expect(afterOpened(recent, opened, limit)).toEqual({ recent: next, evicted });
  });

  it("keeps at most the channel limit by default", () => {
    let recent: string[] = [];
    const evicted: string[] = [];
    for (let i = 0; i < CACHED_CHANNEL_LIMIT + 2; i++) {
      const next = afterOpened(recent, `c${i}`);
      recent = next.recent;
      evicted.push(...next.evicted);
    }
    expect(recent).toHaveLength(CACHED_CHANNEL_LIMIT);
    expect(evicted).toEqual(["c0", "c1"]);
  });

  const budgetCases: Array<[string, string[], Record<string, number>, string[], number, string[], string[]]> =
    [
      ["all fit", ["a", "b"], { a: 10, b: 10 }, ["a", "b"], 30, ["a", "b"], []],
      [
        "the least recent go first when over",
        ["a", "b", "c"],
        { a: 10, b: 10, c: 10 },
        ["a", "b", "c"],
        25,
        ["a", "b"],
        ["c"],
      ],
      ["a channel no longer listed goes", ["a", "b"], { a: 1, b: 1 }, ["b"], 30, ["b"], ["a"]],
      [
        "a page larger than the budget never stays",
        ["a", "b"],
        { a: 100, b: 5 },
        ["a", "b"],
        30,
        ["b"],
        ["a"],
      ],
      ["a page not written yet takes nothing", ["a", "b"], { a: 30 }, ["a", "b"], 30, ["a", "b"], []],
    ];
  it.each(budgetCases)("%s", (_name, recent, sizes, listed, budget, kept, evicted) => {
    expect(fitBudget(recent, sizes, new Set(listed), budget)).toEqual({ kept, evicted });
  });

  it("names the authors and thread participants of the kept pages once, without bots", () => {
    const pages = [
      [msg(1, { user_id: "u1" }), msg(2, { user_id: "u2", thread_participant_ids: ["u3", "u1"] } as never)],
      [msg(3, { user_id: "u1" }), { ...msg(4, { user_id: "bot" }), isBot: true }],
    ];
    expect(namedPeople(pages).sort()).toEqual(["u1", "u2", "u3"]);
    expect(namedPeople(pages, 2)).toHaveLength(2);
  });
});

/** A workspace's state the writer reads from, changed by the test. */
class FakeWorkspace implements CacheSource {
  list: Channel[] | null = [channel("c1"), channel("c2")];
  timelines = new Map<string, TimelineView>();
  people = new Map<string, UserRecord>();
  channels = () => this.list;
  orgName = () => "Acme";
  timeline = (id: string) => this.timelines.get(id) ?? null;
  person = (id: string) => this.people.get(id);
  show(id: string, messages: ChatMessage[], syncedSeq: number | null = messages.at(-1)?.messageSeq ?? null) {
    this.timelines.set(id, { ordered: messages, hasMoreMessages: false, syncedSeq });
  }
}

describe("the background writer", () => {
  let db: MemoryCacheDatabase;
  let timing: ManualCacheTiming;
  let cache: WorkspaceCache;
  let source: FakeWorkspace;
  const stored = (key: RecordKey) =>
    db.value(key) as (Omit<WorkspaceRecord, "kind"> & Omit<PageRecord, "kind">) | undefined;

  beforeEach(() => {
    db = new MemoryCacheDatabase();
    timing = new ManualCacheTiming();
    cache = new WorkspaceCache(db, timing);
    source = new FakeWorkspace();
  });

  it("writes once changes settle, and a stream of changes by the cap", async () => {
    const writer = cache.follow(ann, source, null);
    source.show("c1", [msg(1)]);
    writer.opened("c1");
    await timing.advance(SETTLE_MS - 1);
    expect(db.writes).toBe(0);
    await timing.advance(1);
    expect(db.writes).toBe(1);
    expect(ids(stored(pageKey(ann, "c1"))?.messages ?? [])).toEqual(["1"]);
    expect(stored(workspaceKey(ann))?.recent).toEqual(["c1"]);

    // A change every second never settles; the cap writes it anyway.
    for (let t = 0; t < SETTLE_CAP_MS; t += 1000) {
      source.show("c1", range(1, 2 + t / 1000));
      writer.timelineChanged("c1");
      await timing.advance(1000);
    }
    expect(db.writes).toBe(2);
  });

  it("writes nothing while the channel list is not known, and only pages of opened channels", async () => {
    source.list = null;
    const writer = cache.follow(ann, source, null);
    source.show("c1", [msg(1)]);
    source.show("c2", [msg(2)]);
    writer.opened("c1");
    writer.timelineChanged("c2");
    await timing.advance(SETTLE_CAP_MS);
    expect(db.records.size).toBe(0);
    source.list = [channel("c1"), channel("c2")];
    writer.changed();
    await timing.advance(SETTLE_MS);
    expect(db.keys()).toEqual([workspaceKey(ann), pageKey(ann, "c1")]);
  });

  it("deletes the page of a channel that fell off the recency list or left the channel list", async () => {
    source.list = Array.from({ length: CACHED_CHANNEL_LIMIT + 1 }, (_, i) => channel(`c${i}`));
    const writer = cache.follow(ann, source, null);
    for (let i = 0; i < CACHED_CHANNEL_LIMIT; i++) {
      source.show(`c${i}`, [msg(i + 1)]);
      writer.opened(`c${i}`);
    }
    await timing.advance(SETTLE_MS);
    expect(stored(pageKey(ann, "c0"))).toBeDefined();
    source.show(`c${CACHED_CHANNEL_LIMIT}`, [msg(99)]);
    writer.opened(`c${CACHED_CHANNEL_LIMIT}`);
    await timing.advance(SETTLE_MS);
    expect(stored(pageKey(ann, "c0"))).toBeUndefined();
    expect(stored(workspaceKey(ann))?.recent).toHaveLength(CACHED_CHANNEL_LIMIT);

    source.list = source.list.filter((c) => c.id !== "c5");
    writer.changed();
    await timing.advance(SETTLE_MS);
    expect(stored(pageKey(ann, "c5"))).toBeUndefined();
    expect(stored(workspaceKey(ann))?.recent).not.toContain("c5");
  });

  it("keeps the people the written pages name", async () => {
    source.people.set("u2", toUserRecord({ id: "u2", firstName: "Bea", lastName: "Cole" }));
    const writer = cache.follow(ann, source, null);
    source.show("c1", [msg(1)]);
    writer.opened("c1");
    await timing.advance(SETTLE_MS);
    expect(stored(workspaceKey(ann))?.people.map((p) => p.fullName)).toEqual(["Bea Cole"]);
  });

  it("never lands a write planned before the user's cache was deleted", async () => {
    const writer = cache.follow(ann, source, null);
    source.show("c1", [msg(1)]);
    writer.opened("c1");
    await timing.advance(SETTLE_MS);
    source.show("c1", range(1, 3));
    writer.timelineChanged("c1");
    await cache.forgetUser("ann");
    expect(db.records.size).toBe(0);
    writer.timelineChanged("c1");
    await timing.advance(SETTLE_CAP_MS);
    await writer.flush();
    expect(db.records.size).toBe(0);
  });

  const forgetCases: Array<[string, (c: WorkspaceCache) => Promise<void>, string[]]> = [
    ["a user's end of session takes all their workspaces", (c) => c.forgetUser("ann"), ["bob"]],
    ["leaving a workspace takes only that one", (c) => c.forgetWorkspace(ann), ["ann:org-2", "bob"]],
  ];
  it.each(forgetCases)("%s", async (_name, forget, left) => {
    db.put(workspaceKey(ann), workspaceRecord());
    db.put(pageKey(ann, "c1"), pageRecord("c1"));
    db.put(workspaceKey({ userId: "ann", orgId: "org-2" }), workspaceRecord({ orgId: "org-2" }));
    db.put(workspaceKey({ userId: "bob", orgId: "org-1" }), workspaceRecord({ userId: "bob" }));
    await forget(cache);
    const owners = [...new Set(db.keys().map((k) => (k[0] === "bob" ? "bob" : `${k[0]}:${k[1]}`)))].sort();
    expect(owners).toEqual(left);
  });
});

describe("reading the cache back", () => {
  let db: MemoryCacheDatabase;
  let timing: ManualCacheTiming;
  let cache: WorkspaceCache;
  beforeEach(() => {
    db = new MemoryCacheDatabase();
    timing = new ManualCacheTiming();
    cache = new WorkspaceCache(db, timing);
  });

  it("gives the channel list, the last channel's page first and the other pages after", async () => {
    db.put(
      workspaceKey(ann),
      workspaceRecord({ channels: [channel("c1"), channel("c2")], recent: ["c2", "c1"] }),
    );
    db.put(pageKey(ann, "c1"), pageRecord("c1"));
    db.put(pageKey(ann, "c2"), pageRecord("c2", { messages: range(5, 6), syncedSeq: 6 }));
    db.put(pageKey(ann, "gone"), pageRecord("gone"));
    const restored = await cache.restore(ann);
    expect(restored?.channels.map((c) => c.id)).toEqual(["c1", "c2"]);
    expect(restored?.lastChannelId).toBe("c2");
    expect(restored?.lastPage).toMatchObject({ channelId: "c2", syncedSeq: 6 });
    // The other pages are read once the page is idle.
    const others = restored?.otherPages();
    await timing.advance(0);
    expect((await others)?.map((p) => p.channelId)).toEqual(["c1"]);
  });

  it("hands a read started early to the restore of the same workspace only, once", async () => {
    db.put(workspaceKey(ann), workspaceRecord());
    const reads = vi.spyOn(db, "get");
    cache.prefetch(ann);
    // One read: the workspace record, then its last channel's page.
    expect((await cache.restore(ann))?.channels).toHaveLength(1);
    expect(reads).toHaveBeenCalledTimes(2);
    await cache.restore(ann);
    expect(reads).toHaveBeenCalledTimes(4);

    cache.prefetch({ userId: "ann", orgId: "org-2" });
    expect(await cache.restore(ann)).not.toBeNull();
  });

  it("deletes every other user's records on the first read, and never returns them", async () => {
    db.put(workspaceKey({ userId: "bob", orgId: "org-1" }), workspaceRecord({ userId: "bob" }));
    db.put(pageKey({ userId: "bob", orgId: "org-1" }, "c1"), pageRecord("c1", { userId: "bob" }));
    expect(await cache.restore(ann)).toBeNull();
    await Promise.resolve();
    expect(db.records.size).toBe(0);
  });

  it("drops a workspace stored under another version, with its pages", async () => {
    db.put(workspaceKey(ann), workspaceRecord({ version: CACHE_VERSION + 1 }));
    db.put(pageKey(ann, "c1"), pageRecord("c1"));
    expect(await cache.restore(ann)).toBeNull();
    expect(db.records.size).toBe(0);
  });

  it("shows no page of an older version, and a cache without storage keeps nothing", async () => {
    db.put(workspaceKey(ann), workspaceRecord());
    db.put(pageKey(ann, "c1"), pageRecord("c1", { version: CACHE_VERSION - 1 }));
    const restored = await cache.restore(ann);
    expect(restored?.lastPage).toBeNull();
    expect(restored?.lastChannelId).toBeNull();
    const none = new WorkspaceCache(null);
    expect(await none.restore(ann)).toBeNull();
    expect(none.enabled).toBe(false);
  });
});

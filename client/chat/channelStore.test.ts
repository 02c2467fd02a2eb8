import { QuorvelApiError } from "@client/core/request";
import {
  type ChatMessage,
  type MessageRecord,
  toAttachmentTranscode,
  toMessage,
} from "@client/shared/records";
import { deferred } from "@client/testing/fixtures";
import { describe, expect, it, vi } from "vitest";
import type { BootstrapPage } from "./api";
import {
  CACHED_CHANNEL_MESSAGE_LIMIT,
  ChannelStore,
  compareMessages,
  lowestMessageSeq,
  selectOrderedMessages,
  type TimelineApi,
} from "./channelStore";

const me = "me";
const T0 = 1_700_000_000_000;
const token = "tok";

const rec = (id: number, extra: Partial<MessageRecord> = {}): MessageRecord => ({
  id,
  text: `m${id}`,
  user_id: "u2",
  timestamp: T0 + id * 1000,
  ...extra,
});
const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => rec(from + i));
const page = (records: MessageRecord[], extra: Partial<BootstrapPage> = {}): BootstrapPage => ({
  messages: records,
  hasMore: false,
  ...extra,
});
const local = (id: string, timestamp: number, extra: Partial<ChatMessage> = {}): ChatMessage => ({
  ...toMessage({ id, text: "hello", user_id: me, timestamp }, me),
  _optimistic: true,
  ...extra,
});

function setup() {
  const bootstrap = vi.fn<TimelineApi["fetchChannelBootstrap"]>(async () => page([]));
  const older = vi.fn<TimelineApi["fetchOlderChannelMessages"]>(async () => page([]));
  const after = vi.fn<TimelineApi["fetchChannelMessagesAfterSeq"]>(async () => ({ messages: [] }));
  const store = new ChannelStore({
    fetchChannelBootstrap: bootstrap,
    fetchOlderChannelMessages: older,
    fetchChannelMessagesAfterSeq: after,
  });
  const order = () => store.getSnapshot().messageOrder;
  return { store, bootstrap, older, after, order };
}

describe("message order", () => {
  const m = (id: string, timestamp: number, messageSeq?: number) =>
    ({ id, timestamp, ...(messageSeq ? { messageSeq } : {}) }) as ChatMessage;

  const cases: Array<[string, ChatMessage, ChatMessage, number]> = [
    ["by sequence, even against time", m("9", 100, 9), m("7", 500, 7), 1],
    ["by time when one has no sequence", m("temp-a", 200), m("9", 300, 9), -1],
    ["by time when the sequences are equal", m("a", 100, 3), m("b", 50, 3), 1],
    ["by id when all else is equal", m("b", 100), m("a", 100), 1],
  ];
  it.each(cases)("%s", (_name, a, b, sign) => {
    expect(Math.sign(compareMessages(a, b))).toBe(sign);
  });

  it("places a message without sequence between sequenced ones by its time", async () => {
    const { store, bootstrap, order } = setup();
    bootstrap.mockResolvedValueOnce(page([rec(9, { timestamp: T0 + 300 }), rec(7, { timestamp: T0 + 100 })]));
    await store.bootstrap("c1", token, me);
    store.addMessage("c1", local("temp-x", T0 + 200));
    store.addMessage("c1", local("temp-y", T0 + 50));
    store.addMessage("c1", local("temp-z", T0 + 400));
    expect(order()).toEqual(["temp-y", "7", "temp-x", "9", "temp-z"]);
    expect(selectOrderedMessages(store.getSnapshot()).map((x) => x.id)).toEqual(order());
    expect(lowestMessageSeq(store.getSnapshot().messages)).toBe(7);
  });
});

describe("opening channels", () => {
  // The page may predate the subscription only when the service confirmed it while the page
  // was on its way; a confirmation after the page catches up from the page.
  const confirmations: Array<[string, "during" | "after" | "never", number[]]> = [
    // Not after latestSeq: the service counts it after reading the page, so it may name a
    // message the page does not hold.
    ["confirmed while loading: caught up after the page's newest", "during", [3]],
    ["confirmed after the page: caught up after the page's newest", "after", [3]],
    ["not confirmed: the page alone", "never", []],
  ];
  it.each(confirmations)("loads an uncached channel, %s", async (_name, when, afterSeqs) => {
    const { store, bootstrap, after, order } = setup();
    const answer = deferred<BootstrapPage>();
    bootstrap.mockReturnValueOnce(answer.promise);
    const done = store.bootstrap("c1", token, me);
    expect(store.getSnapshot()).toMatchObject({ channelId: "c1", loading: true, hasMoreMessages: true });
    if (when === "during") await store.catchUpOpenChannel("c1");
    answer.resolve(page([rec(3), rec(1), rec(2)], { hasMore: true, latestSeq: 5 }));
    await done;
    if (when === "after") await store.catchUpOpenChannel("c1");
    expect(order()).toEqual(["1", "2", "3"]);
    expect(store.getSnapshot()).toMatchObject({ loading: false, hasMoreMessages: true, error: null });
    expect(after.mock.calls).toEqual(
      afterSeqs.map((afterSeq) => [{ channelId: "c1", token, afterSeq, limit: 100 }]),
    );
  });

  it("discards the answer of a superseded load: A, B, A before A answers", async () => {
    const { store, bootstrap, after, order } = setup();
    const firstA = deferred<BootstrapPage>();
    const b = deferred<BootstrapPage>();
    const secondA = deferred<BootstrapPage>();
    bootstrap
      .mockReturnValueOnce(firstA.promise)
      .mockReturnValueOnce(b.promise)
      .mockReturnValueOnce(secondA.promise);
    const loads = [
      store.bootstrap("A", token, me),
      store.bootstrap("B", token, me),
      store.bootstrap("A", token, me),
    ];
    expect(bootstrap).toHaveBeenCalledTimes(3);
    await store.catchUpOpenChannel("A");
    secondA.resolve(page([rec(20)]));
    firstA.resolve(page([rec(10)]));
    b.resolve(page([rec(30)]));
    await Promise.all(loads);
    expect(order()).toEqual(["20"]);
    // B answered while A was open: only its cache entry was written.
    expect(store.cachedChannel("B")?.messageOrder).toEqual(["30"]);
    // Only the current load of the open channel, whose subscription was confirmed, catches up.
    expect(after.mock.calls.map(([args]) => args.afterSeq)).toEqual([20]);
  });

  it("reopens a cached channel at once with one catch-up request instead of a full load", async () => {
    const { store, bootstrap, after, order } = setup();
    bootstrap.mockResolvedValueOnce(page(range(101, 120)));
    await store.bootstrap("A", token, me);
    await store.bootstrap("B", token, me);
    after.mockClear();
    const caughtUp = deferred<{ messages: MessageRecord[] }>();
    after.mockReturnValueOnce(caughtUp.promise);
    const reopen = store.bootstrap("A", token, me);
    expect(store.getSnapshot()).toMatchObject({ channelId: "A", loading: false });
    expect(order()).toHaveLength(20);
    caughtUp.resolve({ messages: [rec(121)] });
    await reopen;
    expect(bootstrap).toHaveBeenCalledTimes(2);
    expect(after).toHaveBeenCalledExactlyOnceWith({ channelId: "A", token, afterSeq: 120, limit: 100 });
    expect(order().at(-1)).toBe("121");
  });

  it("shows a first load's failure, and keeps a cached channel's messages on failure", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const { store, bootstrap, order } = setup();
    bootstrap.mockRejectedValueOnce(
      new QuorvelApiError("Channel not found", 404, { error: "Channel not found" }),
    );
    await store.bootstrap("gone", token, me);
    expect(store.getSnapshot()).toMatchObject({
      loading: false,
      error: "Channel not found",
      errorStatus: 404,
    });
    bootstrap.mockRejectedValueOnce(new TypeError(""));
    await store.bootstrap("offline", token, me);
    expect(store.getSnapshot()).toMatchObject({ error: "Unknown error", errorStatus: null });
    expect(errors).toHaveBeenCalledWith("[ChannelStore] Bootstrap error:", expect.any(Error));

    // A cached channel holding only an unsent entry loads in full, and a failure keeps the entry.
    store.addMessage("offline", local("temp-1", T0));
    bootstrap.mockRejectedValueOnce(new QuorvelApiError("Unavailable", 503, null));
    await store.bootstrap("offline", token, me);
    expect(store.getSnapshot()).toMatchObject({ loading: false, error: null, errorStatus: 503 });
    expect(order()).toEqual(["temp-1"]);
  });

  it("keeps the user's unsent entries across a full load", async () => {
    const { store, bootstrap, order } = setup();
    await store.bootstrap("A", token, me);
    store.addMessage(
      "A",
      local("temp-1", T0 + 5500, { _optimistic: false, _failed: true, _error: "offline" }),
    );
    bootstrap.mockResolvedValueOnce(page([rec(4), rec(6)]));
    await store.bootstrap("A", token, me);
    expect(order()).toEqual(["4", "temp-1", "6"]);
  });
});

describe("older pages and catching up", () => {
  it("loads an older page once at a time and only while more exist", async () => {
    const { store, bootstrap, older, order } = setup();
    bootstrap.mockResolvedValueOnce(page(range(51, 60), { hasMore: true }));
    await store.bootstrap("A", token, me);
    const answer = deferred<BootstrapPage>();
    older.mockReturnValueOnce(answer.promise);
    const first = store.loadOlderMessages("A", token, 51);
    expect(store.getSnapshot().loadingOlder).toBe(true);
    await expect(store.loadOlderMessages("A", token, 51)).resolves.toBe(false);
    await expect(store.loadOlderMessages("B", token, 51)).resolves.toBe(false);
    answer.resolve(page([rec(50), rec(49), rec(60, { text: "edited" })], { hasMore: false }));
    await expect(first).resolves.toBe(true);
    expect(older).toHaveBeenCalledExactlyOnceWith({ channelId: "A", token, beforeSeq: 51, limit: 50 });
    expect(order().slice(0, 3)).toEqual(["49", "50", "51"]);
    expect(order()).toHaveLength(12);
    expect(store.getSnapshot().messages.get("60")?.text).toBe("edited");
    expect(store.getSnapshot()).toMatchObject({ loadingOlder: false, hasMoreMessages: false });
    await expect(store.loadOlderMessages("A", token, 49)).resolves.toBe(false);
    expect(older).toHaveBeenCalledTimes(1);
  });

  it("clears the loading flag when an older page fails", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { store, bootstrap, older } = setup();
    bootstrap.mockResolvedValueOnce(page([rec(5)], { hasMore: true }));
    await store.bootstrap("A", token, me);
    older.mockRejectedValueOnce(new Error("offline"));
    await expect(store.loadOlderMessages("A", token, 5)).resolves.toBe(false);
    expect(store.getSnapshot()).toMatchObject({ loadingOlder: false, hasMoreMessages: true });
  });

  it("keeps fetching pages of 100 after a long gap until one comes back short", async () => {
    const { store, after, order } = setup();
    await store.bootstrap("A", token, me);
    after
      .mockResolvedValueOnce({ messages: range(101, 200) })
      .mockResolvedValueOnce({ messages: range(201, 300) })
      .mockResolvedValueOnce({ messages: range(301, 330) });
    await expect(store.catchUpMessages("A", token, 100)).resolves.toBe(330);
    expect(after.mock.calls.map(([args]) => [args.afterSeq, args.limit])).toEqual([
      [100, 100],
      [200, 100],
      [300, 100],
    ]);
    expect(order()).toHaveLength(230);
    expect(new Set(order()).size).toBe(230);
  });

  const gaps: Array<[string, Array<MessageRecord[] | Error>, number, number]> = [
    ["nothing new: one request, 0", [[]], 0, 1],
    ["a short page: one request", [range(11, 15)], 15, 1],
    ["a full page then nothing", [range(11, 110), []], 110, 2],
    ["a failure after a full page keeps what came", [range(11, 110), new Error("offline")], 110, 2],
    ["a first failure yields 0", [new Error("offline")], 0, 1],
    ["a service that ignores afterSeq stops once a page does not move forward", [range(1, 100)], 100, 2],
  ];
  it.each(gaps)("catch-up: %s", async (_name, answers, result, requests) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { store, after } = setup();
    await store.bootstrap("A", token, me);
    after.mockReset();
    for (const answer of answers) {
      if (answer instanceof Error) after.mockRejectedValueOnce(answer);
      else after.mockResolvedValueOnce({ messages: answer });
    }
    after.mockResolvedValue({ messages: range(1, 100) });
    await expect(store.catchUpMessages("A", token, 10)).resolves.toBe(result);
    expect(after).toHaveBeenCalledTimes(requests);
  });

  it("asks nothing without a user or a sequence, and merges into the cache of a channel no longer open", async () => {
    const { store, after } = setup();
    await expect(store.catchUpMessages("A", token, 5)).resolves.toBe(0);
    await store.bootstrap("A", token, me);
    await store.bootstrap("B", token, me);
    after.mockClear();
    await expect(store.catchUpMessages("A", token, 0)).resolves.toBe(0);
    expect(after).not.toHaveBeenCalled();
    after.mockResolvedValueOnce({ messages: [rec(6)] });
    await expect(store.catchUpMessages("A", token, 5)).resolves.toBe(6);
    expect(store.cachedChannel("A")?.messageOrder).toEqual(["6"]);
    expect(store.getSnapshot().messageOrder).toEqual([]);
  });
});

describe("realtime merges and optimistic sends", () => {
  async function opened() {
    const t = setup();
    t.bootstrap.mockResolvedValueOnce(page([rec(1), rec(2)]));
    await t.store.bootstrap("A", token, me);
    return t;
  }
  const pushed = (id: number, text: string, timestamp: number) =>
    [
      toMessage({ id, text, user_id: me, timestamp }, me),
      { userId: me, text, serverTimestamp: timestamp },
    ] as const;

  it("replaces the optimistic entry with a pushed message within 5000 ms, once", async () => {
    const { store, order } = await opened();
    store.addMessage("A", local("temp-1", T0 + 10_000));
    store.upsertMessageReplacingOptimisticMatch("A", ...pushed(3, "hello", T0 + 14_999));
    expect(order()).toEqual(["1", "2", "3"]);
    // The answer to the send arrives later and changes nothing; a repeated frame neither.
    const before = store.getSnapshot();
    store.confirmOptimisticMessage("A", "temp-1", pushed(3, "hello", T0 + 14_999)[0]);
    store.upsertMessageReplacingOptimisticMatch("A", ...pushed(3, "hello", T0 + 14_999));
    expect(store.getSnapshot()).toBe(before);
  });

  const misses: Array<[string, number, string, string]> = [
    ["5000 ms apart", 5000, "hello", me],
    ["another text", 100, "hello (edited by the service)", me],
    ["another author", 100, "hello", "u2"],
  ];
  it.each(misses)(
    "keeps both until the send's answer when the pushed message is %s",
    async (_n, gap, text, userId) => {
      const { store, order } = await opened();
      store.addMessage("A", local("temp-1", T0 + 10_000));
      const [message] = pushed(3, text, T0 + 10_000 + gap);
      store.upsertMessageReplacingOptimisticMatch(
        "A",
        { ...message, userId },
        { userId, text, serverTimestamp: T0 + 10_000 + gap },
      );
      expect(order()).toEqual(["1", "2", "temp-1", "3"]);
      store.confirmOptimisticMessage("A", "temp-1", message);
      expect(order()).toEqual(["1", "2", "3"]);
    },
  );

  it("confirms an answer that arrives after a channel switch in the channel it was sent in", async () => {
    const { store, order } = await opened();
    store.addMessage("A", local("temp-1", T0 + 10_000));
    store.addMessage("A", local("temp-2", T0 + 11_000));
    await store.bootstrap("B", token, me);
    store.confirmOptimisticMessage("A", "temp-1", pushed(3, "hello", T0 + 10_000)[0]);
    store.markMessageAsFailed("A", "temp-2", "offline");
    expect(order()).toEqual([]);
    const a = store.cachedChannel("A")!;
    expect(a.messageOrder).toEqual(["1", "2", "3", "temp-2"]);
    expect(a.messages.get("temp-2")).toMatchObject({ _failed: true, _optimistic: false, _error: "offline" });
  });

  it("updates, reorders, reacts, counts replies and deletes in the open channel", async () => {
    const { store, order } = await opened();
    store.updateMessage("A", "1", { text: "new", edited: true });
    expect(store.getSnapshot().messages.get("1")).toMatchObject({ text: "new", edited: true });
    store.addMessage("A", local("temp-1", T0 + 1500));
    expect(order()).toEqual(["1", "temp-1", "2"]);
    store.updateMessage("A", "temp-1", { timestamp: T0 + 9000 });
    expect(order()).toEqual(["1", "2", "temp-1"]);

    const reaction = (emoji: string, userIds: string[]) => ({
      emoji,
      count: userIds.length,
      userIds,
      hasCurrentUser: false,
    });
    store.setReactions("A", "2", [reaction("a", ["u2"]), reaction("b", [me])]);
    store.setReactions("A", "2", [reaction("c", ["u2"]), reaction("b", [me]), reaction("a", ["u3"])]);
    expect(store.getSnapshot().messages.get("2")?.reactions).toEqual([
      { emoji: "a", count: 1, userIds: ["u3"], hasCurrentUser: false },
      { emoji: "b", count: 1, userIds: [me], hasCurrentUser: true },
      { emoji: "c", count: 1, userIds: ["u2"], hasCurrentUser: false },
    ]);

    store.incrementThreadCount("A", "2", "u3");
    store.incrementThreadCount("A", "2", "u3");
    expect(store.getSnapshot().messages.get("2")).toMatchObject({
      threadCount: 2,
      threadParticipantIds: ["u3"],
    });

    store.deleteMessage("A", "1");
    expect(order()).toEqual(["2", "temp-1"]);
    expect(store.cachedChannel("A")?.messageOrder).toEqual(order());
  });

  it("warns and changes nothing for a message it does not hold", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { store } = await opened();
    const before = store.getSnapshot();
    store.updateMessage("A", "123456789", { text: "x" });
    store.setReactions("A", "123456789", []);
    store.incrementThreadCount("A", "123456789", "u");
    store.markMessageAsFailed("A", "temp-0123456789abcdef", "x");
    store.confirmOptimisticMessage("A", "temp-nope", toMessage(rec(9), me));
    store.deleteMessage("A", "nope");
    expect(store.getSnapshot()).toBe(before);
    expect(warn.mock.calls).toEqual([
      ["[ChannelStore] Cannot update non-existent message:", "12345678"],
      ["[ChannelStore] Cannot set reactions for non-existent message:", "12345678"],
      ["[ChannelStore] Cannot increment thread count for non-existent message:", "12345678"],
      ["[ChannelStore] Cannot mark non-existent message as failed:", "temp-0123456789"],
    ]);
  });

  it("does nothing without an open channel", () => {
    const { store } = setup();
    const before = store.getSnapshot();
    store.addMessage("A", local("temp-1", T0));
    store.upsertMessageReplacingOptimisticMatch("A", ...pushed(3, "hello", T0));
    expect(store.getSnapshot()).toBe(before);
  });

  it("takes a transcoded rendition into the listed messages, or into every holder when none are listed", async () => {
    const { store, bootstrap } = setup();
    const withFile = (id: number, fileId: string) =>
      rec(id, {
        attachments: [
          { id: fileId, key: `k/${fileId}`, transcode_status: "pending", transcode_error: "old" },
        ],
      });
    bootstrap.mockResolvedValueOnce(page([withFile(1, "f1"), withFile(2, "f1"), withFile(3, "f2")]));
    await store.bootstrap("A", token, me);
    const file = (id: number) => store.getSnapshot().messages.get(String(id))?.attachments[0];
    store.updateAttachmentTranscode(
      "A",
      toAttachmentTranscode({ id: "f1", transcodedUrl: "https://cdn/f1.mp3", transcode_status: "ready" }),
      ["1", "3"],
    );
    expect(file(1)).toMatchObject({
      transcodedUrl: "https://cdn/f1.mp3",
      transcodeStatus: "ready",
      transcodeError: "old",
    });
    expect(file(2)).toMatchObject({ transcodedUrl: null, transcodeStatus: "pending" });
    expect(file(3)).toMatchObject({ transcodeStatus: "pending" });
    store.updateAttachmentTranscode("A", { id: "f1", transcodeStatus: "failed" }, []);
    expect([file(1)?.transcodeStatus, file(2)?.transcodeStatus, file(3)?.transcodeStatus]).toEqual([
      "failed",
      "failed",
      "pending",
    ]);
  });
});

describe("the cache of channels that are not open", () => {
  it("keeps a left channel's newest messages and its unsent entries, and pages the rest back in", async () => {
    const { store, bootstrap, older, order } = setup();
    bootstrap.mockResolvedValueOnce(page(range(1, CACHED_CHANNEL_MESSAGE_LIMIT + 100), { hasMore: false }));
    await store.bootstrap("A", token, me);
    // A failed send from long ago: the service cannot give it back.
    store.addMessage("A", local("temp-old", T0 - 60_000, { _optimistic: false, _failed: true }));
    expect(order()).toHaveLength(CACHED_CHANNEL_MESSAGE_LIMIT + 101);

    await store.bootstrap("B", token, me);
    const a = store.cachedChannel("A")!;
    expect(a.messageOrder).toHaveLength(CACHED_CHANNEL_MESSAGE_LIMIT + 1);
    expect(a.messageOrder.slice(0, 2)).toEqual(["temp-old", "101"]);
    expect(a.messages.size).toBe(a.messageOrder.length);
    expect(a.hasMoreMessages).toBe(true);

    // New messages keep the bound while the channel stays cached.
    store.addMessage("A", toMessage(rec(CACHED_CHANNEL_MESSAGE_LIMIT + 101), me));
    expect(store.cachedChannel("A")!.messageOrder.slice(0, 2)).toEqual(["temp-old", "102"]);

    // Reopened, the channel scrolls back into what was dropped.
    await store.bootstrap("A", token, me);
    older.mockResolvedValueOnce(page(range(52, 101), { hasMore: true }));
    expect(await store.loadOlderMessages("A", token, lowestMessageSeq(store.getSnapshot().messages)!)).toBe(
      true,
    );
    expect(older).toHaveBeenLastCalledWith(expect.objectContaining({ channelId: "A", beforeSeq: 102 }));
    expect(order().slice(0, 2)).toEqual(["temp-old", "52"]);
  });

  it("leaves the open channel whole however long it grows", async () => {
    const { store, bootstrap, order } = setup();
    bootstrap.mockResolvedValueOnce(page(range(1, CACHED_CHANNEL_MESSAGE_LIMIT)));
    await store.bootstrap("A", token, me);
    for (let id = CACHED_CHANNEL_MESSAGE_LIMIT + 1; id <= CACHED_CHANNEL_MESSAGE_LIMIT + 20; id++) {
      store.addMessage("A", toMessage(rec(id), me));
    }
    expect(order()).toHaveLength(CACHED_CHANNEL_MESSAGE_LIMIT + 20);
    expect(store.getSnapshot().hasMoreMessages).toBe(false);
  });
});

describe("closing and resetting", () => {
  it("clear keeps the cache and the user; resetAll forgets both and drops answers of the old session", async () => {
    const { store, bootstrap, after, order } = setup();
    bootstrap.mockResolvedValueOnce(page([rec(1)]));
    await store.bootstrap("A", token, me);
    store.clear();
    expect(store.getSnapshot()).toMatchObject({
      channelId: null,
      currentUserId: me,
      messageOrder: [],
      hasMoreMessages: true,
    });
    expect(store.cachedChannel("A")).toBeDefined();

    const late = deferred<BootstrapPage>();
    bootstrap.mockReturnValueOnce(late.promise);
    const oldLoad = store.bootstrap("B", token, me);
    store.resetAll();
    expect(store.getSnapshot()).toMatchObject({ channelId: null, currentUserId: null });
    expect(store.cachedChannel("A")).toBeUndefined();

    // The next session opens B too, before the old answer lands.
    const fresh = deferred<BootstrapPage>();
    bootstrap.mockReturnValueOnce(fresh.promise);
    const newLoad = store.bootstrap("B", "tok-2", "someone-else");
    await store.catchUpOpenChannel("B");
    late.resolve(page([rec(66)]));
    await oldLoad;
    expect(order()).toEqual([]);
    fresh.resolve(page([rec(2)]));
    await newLoad;
    expect(order()).toEqual(["2"]);
    expect(after).toHaveBeenLastCalledWith(expect.objectContaining({ token: "tok-2", afterSeq: 2 }));
  });

  it("notifies subscribers of every change with a new snapshot", async () => {
    const { store } = setup();
    const snapshots: unknown[] = [];
    const off = store.subscribe(() => snapshots.push(store.getSnapshot()));
    await store.bootstrap("A", token, me);
    off();
    store.clear();
    expect(snapshots).toHaveLength(2);
    expect(new Set(snapshots).size).toBe(2);
  });
});

describe("reading the timelines again after a reconnect", () => {
  // The service's copy of one channel, and the store over it after the first authentication.
  function reread(count: number) {
    const t = setup();
    const records = new Map(range(1, count).map((r) => [Number(r.id), r]));
    const list = () => [...records.values()].sort((a, b) => Number(a.id) - Number(b.id));
    t.bootstrap.mockImplementation(async () => page(list().slice(-count), { hasMore: false }));
    t.older.mockImplementation(async (a) => {
      const below = list().filter((r) => Number(r.id) < (a.beforeSeq ?? Number.MAX_VALUE));
      const limit = a.limit ?? 50;
      return page(below.slice(-limit), { hasMore: below.length > limit });
    });
    t.after.mockImplementation(async (a) => ({
      messages: list().filter((r) => Number(r.id) > a.afterSeq),
    }));
    t.store.reconnected();
    const texts = () => selectOrderedMessages(t.store.getSnapshot()).map((m) => m.text);
    const edit = (id: number, text: string) => records.set(id, { ...records.get(id)!, text, edited: true });
    const remove = (id: number) => records.set(id, { ...records.get(id)!, text: "", deleted: true });
    return { ...t, records, list, texts, edit, remove };
  }
  const beforeSeqs = (older: ReturnType<typeof setup>["older"]) =>
    older.mock.calls.map(([a]) => [a.beforeSeq, a.limit]);

  it("reads the open channel again at once, newest first, and applies edits and deletions", async () => {
    const t = reread(250);
    await t.store.bootstrap("A", token, me);
    t.edit(240, "edited late");
    t.edit(20, "edited early");
    t.remove(130);
    t.records.delete(3);
    t.store.reconnected();
    await vi.waitFor(() => expect(t.older).toHaveBeenCalledTimes(3));
    await flushed();
    expect(beforeSeqs(t.older)).toEqual([
      [251, 100],
      [151, 100],
      [51, 100],
    ]);
    const truth = t.list().filter((r) => !r.deleted);
    expect(t.texts()).toEqual(truth.map((r) => r.text));
  });

  it("keeps what a frame changed while the page was on its way", async () => {
    const t = reread(5);
    await t.store.bootstrap("A", token, me);
    t.edit(2, "while away");
    t.edit(4, "while away too");
    const answer = deferred<BootstrapPage>();
    t.older.mockImplementationOnce(async (a) => {
      const read = page(t.list().filter((r) => Number(r.id) < (a.beforeSeq ?? 0)));
      return answer.promise.then(() => read);
    });
    t.store.reconnected();
    // After the page was read: 4 edited again, 5 deleted, both by frames.
    t.store.updateMessage("A", "4", { text: "newest", edited: true });
    t.store.deleteMessage("A", "5");
    answer.resolve(page([]));
    await flushed();
    expect(t.texts()).toEqual(["m1", "while away", "m3", "newest"]);
  });

  it.each<[string, (t: ReturnType<typeof reread>) => Promise<void>, number]>([
    [
      "the first authentication reads nothing again",
      async () => {
        // A store whose channel loaded before its connection first authenticated.
        const first = setup();
        first.bootstrap.mockResolvedValueOnce(page(range(1, 3)));
        await first.store.bootstrap("A", token, me);
        first.store.reconnected();
        await flushed();
        expect(first.older).not.toHaveBeenCalled();
      },
      0,
    ],
    [
      "a page asked for before a reconnect is read again once it lands",
      async (t) => {
        const held = deferred<BootstrapPage>();
        t.bootstrap.mockReturnValueOnce(held.promise);
        const loading = t.store.bootstrap("B", token, me);
        const read = page(t.list());
        t.edit(1, "changed");
        t.store.reconnected();
        held.resolve(read);
        await loading;
      },
      1,
    ],
  ])("%s", async (_name, run, rereads) => {
    const t = reread(3);
    await run(t);
    if (t.store.getSnapshot().channelId === null) await t.store.bootstrap("A", token, me);
    await flushed();
    expect(t.older).toHaveBeenCalledTimes(rereads);
    expect(t.texts()).toEqual(t.list().map((r) => r.text));
  });

  it("reads a cached channel again before it shows, and shows it as it was when that fails", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const t = reread(3);
    await t.store.bootstrap("A", token, me);
    await t.store.bootstrap("B", token, me);
    t.edit(2, "changed");
    t.store.reconnected();
    // B is open and read again; A waits until it is opened.
    await flushed();
    expect(t.older.mock.calls.map(([a]) => a.channelId)).toEqual(["B"]);
    const held = deferred<BootstrapPage>();
    t.older.mockReturnValueOnce(held.promise);
    const opening = t.store.bootstrap("A", token, me);
    expect(t.store.getSnapshot()).toMatchObject({ channelId: "A", loading: true });
    expect(t.texts()).toEqual([]);
    // A frame meanwhile lands in the cache and shows with the rest.
    t.store.updateMessage("A", "3", { text: "by frame" });
    held.resolve(page(t.list()));
    await opening;
    expect(t.texts()).toEqual(["m1", "changed", "by frame"]);
    expect(t.store.getSnapshot().loading).toBe(false);

    // Offline at the next reconnect: B is shown as it was, still to be read again.
    t.store.reconnected();
    t.older.mockRejectedValue(new TypeError("Failed to fetch"));
    await flushed();
    await t.store.bootstrap("B", token, me);
    expect(t.store.getSnapshot()).toMatchObject({ channelId: "B", loading: false });
    expect(t.texts()).toEqual(["m1", "changed", "m3"]);
  });

  it("makes a first load that failed again once the connection is back", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const t = reread(3);
    t.bootstrap.mockRejectedValueOnce(new TypeError("Failed to fetch"));
    await t.store.bootstrap("A", token, me);
    expect(t.store.getSnapshot()).toMatchObject({ channelId: "A", error: "Failed to fetch" });
    t.store.reconnected();
    await flushed();
    expect(t.store.getSnapshot()).toMatchObject({ channelId: "A", error: null, loading: false });
    expect(t.texts()).toEqual(["m1", "m2", "m3"]);
  });

  it("drops a re-read's answer after the session ended", async () => {
    const t = reread(3);
    await t.store.bootstrap("A", token, me);
    const held = deferred<BootstrapPage>();
    t.older.mockReturnValueOnce(held.promise);
    t.store.reconnected();
    t.store.resetAll();
    await t.store.bootstrap("A", "tok-2", "someone-else");
    held.resolve(page([]));
    await flushed();
    expect(t.texts()).toEqual(["m1", "m2", "m3"]);
  });
});

// Lets every answer already given settle.
async function flushed() {
  for (let i = 0; i < 50; i++) await Promise.resolve();
}

describe("a timeline kept from an earlier run", () => {
  const entryOf = (records: MessageRecord[]) => {
    const messages = new Map(records.map((r) => [String(r.id), toMessage({ ...r, message_seq: r.id }, me)]));
    return { messages, messageOrder: [...messages.keys()], hasMoreMessages: false };
  };
  const seq = (records: MessageRecord[]) => records.map((r) => ({ ...r, message_seq: r.id }));

  it("shows at once, marked, and the first page's answer replaces it", async () => {
    const { store, bootstrap, order } = setup();
    const answer = deferred<BootstrapPage>();
    bootstrap.mockReturnValueOnce(answer.promise);
    store.restore("c1", entryOf(range(1, 3)), 3);
    const opening = store.bootstrap("c1", token, me);
    expect(store.getSnapshot()).toMatchObject({ channelId: "c1", loading: false, restored: true });
    expect(order()).toEqual(["1", "2", "3"]);
    expect(bootstrap).toHaveBeenCalledTimes(1);
    // Meanwhile message 2 was deleted and message 4 posted.
    answer.resolve(page(seq([rec(1), rec(3), rec(4)])));
    await opening;
    expect(order()).toEqual(["1", "3", "4"]);
    expect(store.getSnapshot().restored).toBe(false);
    expect(store.syncedSeq("c1")).toBe(4);
  });

  it("stays shown when the services cannot be reached, and is asked for again once they answer", async () => {
    const { store, bootstrap, order } = setup();
    bootstrap.mockRejectedValueOnce(new TypeError("Failed to fetch"));
    store.restore("c1", entryOf(range(1, 2)), 2);
    await store.bootstrap("c1", token, me);
    expect(store.getSnapshot()).toMatchObject({ error: null, restored: true });
    expect(order()).toEqual(["1", "2"]);

    bootstrap.mockResolvedValueOnce(page(seq([rec(2, { text: "edited", edited: true })])));
    store.reconnected();
    await vi.waitFor(() => expect(store.getSnapshot().restored).toBe(false));
    expect(order()).toEqual(["2"]);
    expect(store.getSnapshot().messages.get("2")?.text).toBe("edited");
  });

  it("never replaces what this session loaded, and goes with resetAll", async () => {
    const { store, bootstrap, order } = setup();
    bootstrap.mockResolvedValueOnce(page(seq([rec(7)])));
    await store.bootstrap("c1", token, me);
    store.restore("c1", entryOf(range(1, 2)), 2);
    expect(order()).toEqual(["7"]);
    expect(store.cachedChannel("c1")?.messageOrder).toEqual(["7"]);

    store.restore("c2", entryOf(range(1, 2)), 2);
    store.resetAll();
    expect(store.cachedChannel("c2")).toBeUndefined();
  });

  it("opened after the connection came back shows at once instead of waiting for a re-read", async () => {
    const { store, bootstrap, older, order } = setup();
    store.reconnected();
    const answer = deferred<BootstrapPage>();
    bootstrap.mockReturnValueOnce(answer.promise);
    store.restore("c1", entryOf(range(1, 2)), 2);
    const opening = store.bootstrap("c1", token, me);
    expect(order()).toEqual(["1", "2"]);
    expect(older).not.toHaveBeenCalled();
    answer.resolve(page(seq(range(1, 2))));
    await opening;
    expect(store.getSnapshot().restored).toBe(false);
  });
});

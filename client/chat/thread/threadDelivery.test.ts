import { QuorvelApiError } from "@client/core/request";
import { type ThreadReply, type ThreadReplyRecord, toThreadReply } from "@client/shared/records";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ChannelStore } from "../channelStore";
import { SendQueue } from "../sendQueue";
import { threadReplyTarget } from "./threadDelivery";
import { optimisticReply, ThreadCache, threadKey } from "./threadReplies";

const key = threadKey("c1", "p1");
const noTimeline = {
  fetchChannelBootstrap: async () => ({ messages: [] }),
  fetchOlderChannelMessages: async () => ({ messages: [] }),
  fetchChannelMessagesAfterSeq: async () => ({ messages: [] }),
};

/** One window: its thread lists and its send queue over the profile's storage. */
function window(answers: Array<ThreadReplyRecord | Error>) {
  const cache = new ThreadCache();
  const calls: Array<string | undefined> = [];
  const send = vi.fn(async (_channel: string, _parent: string, _text: string, _files, clientMessageId) => {
    calls.push(clientMessageId);
    const answer = answers.shift() ?? new TypeError("Failed to fetch");
    if (answer instanceof Error) throw answer;
    return answer;
  });
  const queue = new SendQueue({
    store: new ChannelStore(noTimeline),
    send: async () => {
      throw new Error("no channel sends here");
    },
    replies: threadReplyTarget(cache, send),
    storage: localStorage,
    locks: null,
  });
  cache.setLocalReplies(queue);
  queue.bind("me", "org");
  const shown = (): ThreadReply[] => cache.get(key)?.replies ?? [];
  return { cache, queue, send, calls, shown };
}

function written(w: ReturnType<typeof window>, text = "<p>hi</p>"): ThreadReply {
  const reply = optimisticReply({ parentMessageId: "p1", text, userId: "me", uuid: "u-1" });
  w.cache.update(key, (list) => [...list, reply]);
  void w.queue.enqueueReply("c1", reply);
  return reply;
}

const stored = (id: string, extra: Partial<ThreadReplyRecord> = {}): ThreadReplyRecord => ({
  id,
  parent_message_id: "p1",
  user_id: "me",
  text: "<p>hi</p>",
  timestamp: 5,
  ...extra,
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("thread reply delivery", () => {
  it("keeps a reply sending through an outage and sends it again under the same client id", async () => {
    vi.useFakeTimers();
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const w = window([
      new TypeError("fetch failed"),
      new QuorvelApiError("Service unavailable", 503, null),
      stored("r9"),
    ]);
    const reply = written(w);
    await vi.advanceTimersByTimeAsync(0);
    expect(w.shown()[0]).toMatchObject({ id: reply.id, _optimistic: true });
    expect(w.shown()[0]?._failed).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1000); // the first wait
    expect(w.calls).toHaveLength(2);
    // The connection coming back does not wait out the doubled delay.
    w.queue.resume();
    await vi.advanceTimersByTimeAsync(0);
    expect(w.calls).toEqual(["u-1", "u-1", "u-1"]);
    expect(w.shown()[0]).toMatchObject({ id: "r9" });
    expect(w.shown()[0]?._optimistic).toBeUndefined();
    expect(w.queue.pending()).toEqual([]);
  });

  it.each<[string, Error, string]>([
    ["a refusal", new QuorvelApiError("Thread is locked", 403, null), "Thread is locked"],
    ["a refusal without a message", new QuorvelApiError("", 400, null), "Failed to send thread reply"],
  ])("shows %s with Retry at once, and keeps it stored for Retry", async (_name, error, text) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const w = window([error, stored("r9")]);
    const reply = written(w);
    await vi.waitFor(() => expect(w.shown()[0]).toMatchObject({ _failed: true, _error: text }));
    expect(w.calls).toHaveLength(1);
    expect(w.queue.pending()).toMatchObject([{ clientMessageId: "u-1", error: text }]);
    await w.queue.retryReply("c1", reply);
    expect(w.calls).toEqual(["u-1", "u-1"]);
    expect(w.shown()[0]).toMatchObject({ id: "r9" });
  });

  it("survives a reload during an outage: shown in its thread again, then sent once", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const before = window([]);
    written(before, "<p>written offline</p>");
    await vi.waitFor(() => expect(before.calls).toHaveLength(1));
    // The page goes away; the next one starts over the same storage, the service still down.
    before.queue.bind(null, null);
    const after = window([new TypeError("Failed to fetch")]);
    await vi.waitFor(() => expect(after.calls).toHaveLength(1));
    await new Promise((settle) => setTimeout(settle, 0));
    expect(after.queue.repliesFor("c1", "p1")).toMatchObject([
      { id: "temp-thread-u-1", text: "<p>written offline</p>", _optimistic: true },
    ]);
    // The thread opens: the service's list, with the reply still on its way after it.
    after.cache.loaded(key, [toThreadReply(stored("r1", { user_id: "u2", text: "<p>theirs</p>" }))]);
    expect(after.shown().map((r) => [r.id, r._optimistic === true])).toEqual([
      ["r1", false],
      ["temp-thread-u-1", true],
    ]);
    // Back: it goes out under its client id and takes its place.
    after.send.mockResolvedValueOnce(stored("r2", { text: "<p>written offline</p>" }));
    after.queue.resume();
    await vi.waitFor(() => expect(after.shown().map((r) => r.id)).toEqual(["r1", "r2"]));
    expect(after.send.mock.calls.at(-1)?.[4]).toBe("u-1");
    expect(after.queue.pending()).toEqual([]);
  });

  it("settles a stored reply the service already lists under its client id", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const before = window([]);
    written(before);
    await vi.waitFor(() => expect(before.calls).toHaveLength(1));
    before.queue.bind(null, null);
    const after = window([]);
    after.cache.loaded(key, [toThreadReply(stored("r2", { client_message_id: "u-1" }))]);
    expect(after.shown().map((r) => r.id)).toEqual(["r2"]);
    expect(after.queue.pending()).toEqual([]);
  });

  it("sends nothing once the session ended, and keeps the reply for the next sign-in", async () => {
    vi.useFakeTimers();
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const w = window([new TypeError("fetch failed")]);
    written(w);
    await vi.advanceTimersByTimeAsync(0);
    w.queue.bind(null, null);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(w.calls).toHaveLength(1);
    w.queue.bind("me", "org");
    expect(w.queue.pending()).toMatchObject([{ clientMessageId: "u-1", parentMessageId: "p1" }]);
  });
});

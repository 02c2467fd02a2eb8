import { QuorvelApiError } from "@client/core/request";
import type { ThreadReply, ThreadReplyRecord } from "@client/shared/records";
import { afterEach, describe, expect, it, vi } from "vitest";
import { type ReplySend, ThreadDeliveries } from "./threadDelivery";
import { optimisticReply, ThreadCache, threadKey } from "./threadReplies";

const key = threadKey("c1", "p1");

function setup(answers: Array<ThreadReplyRecord | Error>) {
  const cache = new ThreadCache();
  const reply = optimisticReply({ parentMessageId: "p1", text: "<p>hi</p>", userId: "me", uuid: "u-1" });
  cache.update(key, () => [reply]);
  const calls: Array<string | undefined> = [];
  const send: ReplySend = (_channel, _parent, _text, _files, clientMessageId) => {
    calls.push(clientMessageId);
    const answer = answers.shift() ?? new Error("no more answers");
    return answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer);
  };
  const shown = (): ThreadReply | undefined => cache.get(key)?.replies[0];
  const deliveries = new ThreadDeliveries(cache, send);
  return { cache, reply, deliveries, calls, shown };
}

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("thread reply delivery", () => {
  it("keeps a reply sending through an outage and sends it again under the same client id", async () => {
    vi.useFakeTimers();
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { reply, deliveries, calls, shown } = setup([
      new TypeError("fetch failed"),
      new QuorvelApiError("Service unavailable", 503, null),
      { id: "r9", parent_message_id: "p1", text: "<p>hi</p>", timestamp: 5 },
    ]);
    const done = deliveries.deliver("c1", reply);
    await vi.advanceTimersByTimeAsync(0);
    expect(shown()).toMatchObject({ id: reply.id, _optimistic: true });
    expect(shown()?._failed).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1000); // the first wait
    expect(calls).toHaveLength(2);
    // The connection coming back does not wait out the doubled delay.
    deliveries.resume();
    await done;
    expect(calls).toEqual(["u-1", "u-1", "u-1"]);
    expect(shown()).toMatchObject({ id: "r9" });
    expect(shown()?._optimistic).toBeUndefined();
  });

  it.each<[string, Error, string]>([
    ["a refusal", new QuorvelApiError("Thread is locked", 403, null), "Thread is locked"],
    ["a refusal without a message", new QuorvelApiError("", 400, null), "Failed to send thread reply"],
  ])("shows %s with Retry at once", async (_name, error, text) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { reply, deliveries, calls, shown } = setup([error]);
    await deliveries.deliver("c1", reply);
    expect(calls).toHaveLength(1);
    expect(shown()).toMatchObject({ _failed: true, _optimistic: false, _error: text });
  });

  it("stops sending a reply that is no longer listed", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { cache, reply, deliveries, calls } = setup([new TypeError("fetch failed")]);
    cache.update(key, () => []);
    await deliveries.deliver("c1", reply);
    expect(calls).toHaveLength(1);
  });
});

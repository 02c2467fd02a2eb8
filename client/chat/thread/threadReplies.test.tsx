import { ChatEventHub } from "@client/realtime/events";
import {
  type ThreadReply,
  type ThreadReplyRecord,
  toAttachmentTranscode,
  toThreadReply,
} from "@client/shared/records";
import { act, renderHook, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { ThreadServices } from "./services";
import {
  confirmReply,
  markFailed,
  markSending,
  mergeAdded,
  mergeDeleted,
  mergeEdited,
  mergeTranscode,
  optimisticReply,
  ThreadCache,
  threadKey,
} from "./threadReplies";
import { useThreadReplyList } from "./useThreadReplyList";

const T0 = 1_700_000_000_000;

function served(id: string, fields: Partial<ThreadReplyRecord> = {}): ThreadReplyRecord {
  return { id, parent_message_id: "p1", user_id: "me", text: "<p>hi</p>", timestamp: T0 + 1000, ...fields };
}

/** The same reply as the realtime events carry it. */
const pushed = (id: string, fields: Partial<ThreadReplyRecord> = {}) => toThreadReply(served(id, fields));

function mine(uuid: string, fields: Partial<ThreadReply> = {}): ThreadReply {
  return {
    ...optimisticReply({ parentMessageId: "p1", text: " <p>hi</p> ", userId: "me", now: T0, uuid }),
    ...fields,
  };
}

const ids = (list: ThreadReply[]) => list.map((reply) => [reply.id, reply._optimistic === true]);

describe("thread reply merges", () => {
  const other = { ...mine("x"), id: "r0", _optimistic: undefined, userId: "u2" };
  it.each<[string, ThreadReply[], (list: ThreadReply[]) => ThreadReply[], Array<[string, boolean]>]>([
    [
      "the event before the answer takes the optimistic entry, the answer then removes nothing else",
      [other, mine("a")],
      (list) => confirmReply(mergeAdded(list, pushed("r1")), "temp-thread-a", served("r1")),
      [
        ["r0", false],
        ["r1", false],
      ],
    ],
    [
      "the answer before the event confirms in place, the event then replaces by id",
      [mine("a"), other],
      (list) =>
        mergeAdded(confirmReply(list, "temp-thread-a", served("r1")), pushed("r1", { text: "<p>x</p>" })),
      [
        ["r1", false],
        ["r0", false],
      ],
    ],
    [
      "an event naming our client id matches even with other text",
      [mine("a")],
      (list) => mergeAdded(list, pushed("r1", { text: "<p>changed</p>", client_message_id: "a" })),
      [["r1", false]],
    ],
    [
      "a retry keeps its id and place and is sending again",
      [markFailed([mine("a")], "temp-thread-a", "offline")[0], other],
      (list) => markSending(list, "temp-thread-a"),
      [
        ["temp-thread-a", true],
        ["r0", false],
      ],
    ],
    [
      "an optimistic reply older than 30 s is not matched",
      [mine("a")],
      (list) => mergeAdded(list, pushed("r1", { timestamp: T0 + 30_001 })),
      [
        ["temp-thread-a", true],
        ["r1", false],
      ],
    ],
    [
      "exactly 30 s still matches",
      [mine("a")],
      (list) => mergeAdded(list, pushed("r1", { timestamp: T0 + 30_000 })),
      [["r1", false]],
    ],
    [
      "another person's reply with our text is appended",
      [mine("a")],
      (list) => mergeAdded(list, pushed("r1", { user_id: "u2" })),
      [
        ["temp-thread-a", true],
        ["r1", false],
      ],
    ],
    [
      "an edit or delete of a reply not loaded changes nothing",
      [other],
      (list) => mergeDeleted(mergeEdited(list, pushed("r9")), "r8"),
      [["r0", false]],
    ],
  ])("%s", (_, start, apply, expected) => {
    expect(ids(apply(start))).toEqual(expected);
  });

  it("a matched event keeps the optimistic files and attachment ids when it brings none", () => {
    const sent = mine("a", { attachments: [{ id: "f1" }], _attachmentIds: ["f1"] });
    const [merged] = mergeAdded([sent], pushed("r1"));
    expect(merged).toMatchObject({ id: "r1", attachments: [{ id: "f1" }], _attachmentIds: ["f1"] });
    expect(merged._failed).toBeUndefined();
  });

  it("a failure keeps the error and clears the optimistic mark", () => {
    expect(markFailed([mine("a")], "temp-thread-a", "boom")[0]).toMatchObject({
      _failed: true,
      _optimistic: false,
      _error: "boom",
    });
  });

  it("a transcode update reaches only the listed replies that hold the file, keeping missing fields", () => {
    const a = {
      ...other,
      id: "r1",
      attachments: [{ id: "f1", transcodeStatus: "pending", transcodedUrl: "old" }],
    };
    const b = { ...other, id: "r2", attachments: [{ id: "f1" }] };
    const [first, second] = mergeTranscode(
      [a, b],
      toAttachmentTranscode({ id: "f1", transcode_status: "done" }),
      ["r1"],
    );
    expect(first.attachments).toEqual([{ id: "f1", transcodeStatus: "done", transcodedUrl: "old" }]);
    expect(second).toBe(b);
  });
});

function services(fetchThreads: ThreadServices["api"]["fetchThreads"], now: () => number) {
  const events = new ChatEventHub();
  const cache = new ThreadCache(now);
  cache.follow(events);
  return {
    api: { fetchThreads, withStoredToken: {} },
    events,
    cache,
    store: {},
  } as unknown as ThreadServices;
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => {
    resolve = r;
  });
  return { promise, resolve };
}

describe("opening a thread", () => {
  it("shows the cache within 15 s without asking, and asks again after 15 quiet seconds", async () => {
    let clock = T0;
    const fetchThreads = vi.fn(async () => ({ threads: [served("r1")] }));
    const svc = services(fetchThreads, () => clock);
    const open = () => renderHook(() => useThreadReplyList("c1", "p1", "tok", svc));
    const first = open();
    expect(first.result.current.loading).toBe(true);
    await waitFor(() => expect(first.result.current.threads.map((r) => r.id)).toEqual(["r1"]));
    first.unmount();
    clock += 15_000;
    const again = open();
    expect(again.result.current).toMatchObject({ loading: false });
    expect(again.result.current.threads.map((r) => r.id)).toEqual(["r1"]);
    expect(fetchThreads).toHaveBeenCalledTimes(1);
    again.unmount();
    clock += 15_001;
    open();
    expect(fetchThreads).toHaveBeenCalledTimes(2);
  });

  it("discards the answer of a superseded opening that arrives late", async () => {
    const answers = {
      p1: deferred<{ threads: ThreadReplyRecord[] }>(),
      p2: deferred<{ threads: ThreadReplyRecord[] }>(),
    };
    const svc = services(
      ((a: { parentMessageId: "p1" | "p2" }) => answers[a.parentMessageId].promise) as never,
      () => T0,
    );
    const view = renderHook(({ parent }) => useThreadReplyList("c1", parent, "tok", svc), {
      initialProps: { parent: "p1" },
    });
    view.rerender({ parent: "p2" });
    await act(async () => answers.p2.resolve({ threads: [served("r2", { parent_message_id: "p2" })] }));
    await act(async () => answers.p1.resolve({ threads: [served("r1")] }));
    expect(view.result.current.threads.map((r) => r.id)).toEqual(["r2"]);
    expect(svc.cache.get(threadKey("c1", "p1"))).toBeUndefined();
  });

  it("merges this thread's realtime events and keeps a reply being sent across the fetch", async () => {
    const answer = deferred<{ threads: ThreadReplyRecord[] }>();
    const svc = services(
      () => answer.promise,
      () => T0,
    );
    const view = renderHook(() => useThreadReplyList("c1", "p1", "tok", svc));
    act(() => view.result.current.addOptimisticThread(mine("a")));
    await act(async () => answer.resolve({ threads: [served("r0", { user_id: "u2" })] }));
    act(() => {
      svc.events.emit("threadAdded", "c1", pushed("r5", { parent_message_id: "other" }));
      svc.events.emit("threadAdded", "c2", pushed("r6"));
      svc.events.emit("threadAdded", "c1", pushed("r1"));
      svc.events.emit(
        "threadEdited",
        "c1",
        pushed("r0", { user_id: "u2", text: "<p>edited</p>", edited: true }),
      );
    });
    expect(ids(view.result.current.threads)).toEqual([
      ["r0", false],
      ["r1", false],
    ]);
    expect(view.result.current.threads[0].text).toBe("<p>edited</p>");
    act(() => svc.events.emit("threadDeleted", "c1", "r0"));
    expect(ids(view.result.current.threads)).toEqual([["r1", false]]);

    // A closed thread keeps following its events.
    view.unmount();
    svc.events.emit("threadAdded", "c1", pushed("r2", { user_id: "u2" }));
    expect(ids(svc.cache.get(threadKey("c1", "p1"))?.replies ?? [])).toEqual([
      ["r1", false],
      ["r2", false],
    ]);
  });

  it("knows the parent of a cached reply", () => {
    const cache = new ThreadCache();
    cache.update(threadKey("c:1", "p1"), () => [mine("a", { id: "r1" })]);
    expect([cache.parentOf("c:1", "r1"), cache.parentOf("c:1", "r2"), cache.parentOf("c", "r1")]).toEqual([
      "p1",
      null,
      null,
    ]);
  });

  it("fetches again after a reconnect even when the list is fresh", async () => {
    const fetchThreads = vi.fn(async () => ({ threads: [served("r1")] }));
    const svc = services(fetchThreads, () => T0);
    const first = renderHook(() => useThreadReplyList("c1", "p1", "tok", svc));
    await waitFor(() => expect(first.result.current.threads).toHaveLength(1));
    first.unmount();
    svc.cache.markStale();
    renderHook(() => useThreadReplyList("c1", "p1", "tok", svc));
    expect(fetchThreads).toHaveBeenCalledTimes(2);
  });

  it("reads an open thread again when its channel is subscribed again and shows what it missed", async () => {
    let servedNow = [served("r1")];
    const fetchThreads = vi.fn(async () => ({ threads: servedNow }));
    const svc = services(fetchThreads, () => T0);
    const view = renderHook(() => useThreadReplyList("c1", "p1", "tok", svc));
    await waitFor(() => expect(view.result.current.threads).toHaveLength(1));
    // r2 was sent while the socket was down: no event brings it.
    servedNow = [served("r1"), served("r2")];
    act(() => svc.events.emit("subscribed", "c1"));
    await waitFor(() =>
      expect(ids(view.result.current.threads)).toEqual([
        ["r1", false],
        ["r2", false],
      ]),
    );
    expect(fetchThreads).toHaveBeenCalledTimes(2);
  });

  it("keeps a stale list stale when an event lands on it", async () => {
    const fetchThreads = vi.fn(async () => ({ threads: [served("r1")] }));
    const svc = services(fetchThreads, () => T0);
    const first = renderHook(() => useThreadReplyList("c1", "p1", "tok", svc));
    await waitFor(() => expect(first.result.current.threads).toHaveLength(1));
    first.unmount();
    svc.cache.markStale();
    svc.events.emit("threadAdded", "c1", pushed("r3"));
    renderHook(() => useThreadReplyList("c1", "p1", "tok", svc));
    expect(fetchThreads).toHaveBeenCalledTimes(2);
  });
});

// Delivery of messages through outages: whatever order pages, frames and answers arrive in,
// each timeline ends with exactly the service's messages, once; and every send written
// during an outage reaches the service, in order, once.

import { QuorvelApiError } from "@client/core/request";
import { clearStoredOutboxes, outboxKey } from "@client/core/session";
import { dispatchServerMessage } from "@client/realtime/dispatcher";
import { ChatEventHub } from "@client/realtime/events";
import type { MessageRecord } from "@client/shared/records";
import { deferred } from "@client/testing/fixtures";
import { describe, expect, it, vi } from "vitest";
import { ChannelStore, selectOrderedMessages } from "./channelStore";
import { ReadMarkers } from "./readMarkers";
import {
  mergeQueued,
  parseStoredSends,
  type QueuedSend,
  RETRY_BASE_MS,
  SendQueue,
  type WindowLocks,
} from "./sendQueue";

const me = "me";
const T0 = 1_700_000_000_000;

/** The chat service of one channel "A": its stored messages and the sends it accepts. */
function fakeService() {
  const records: MessageRecord[] = [];
  let seq = 10;
  let clock = T0 + 10;
  // Whether the service (or the way to it) is down, and sends whose answer is lost after
  // the service stored them.
  const net = { down: false, loseAnswers: 0, refuse: null as number | null };
  const post = (user: string, text: string, cid?: string): MessageRecord => {
    const known = cid && records.find((r) => r.user_id === user && r.client_message_id === cid);
    if (known) return known;
    const record: MessageRecord = { id: ++seq, text, user_id: user, timestamp: clock };
    clock += 10;
    if (cid) record.client_message_id = cid;
    records.push(record);
    return record;
  };
  const unreachable = () => new TypeError("Failed to fetch");
  const api = {
    fetchChannelBootstrap: vi.fn(async () => {
      if (net.down) throw unreachable();
      return { messages: records.slice(-50).reverse(), hasMore: records.length > 50 };
    }),
    fetchOlderChannelMessages: vi.fn(async (a: { beforeSeq?: number | null; limit?: number }) => {
      if (net.down) throw unreachable();
      const below = records.filter((r) => Number(r.id) < (a.beforeSeq ?? Number.MAX_VALUE));
      const limit = a.limit ?? 50;
      return { messages: below.slice(-limit), hasMore: below.length > limit };
    }),
    fetchChannelMessagesAfterSeq: vi.fn(async (a: { afterSeq: number; limit?: number }) => {
      if (net.down) throw unreachable();
      return { messages: records.filter((r) => Number(r.id) > a.afterSeq).slice(0, a.limit ?? 100) };
    }),
  };
  const send = vi.fn(async (_channel: string, text: string, _files: string[] | undefined, cid: string) => {
    if (net.down) throw unreachable();
    if (net.refuse !== null) throw new QuorvelApiError("Refused", net.refuse, null);
    const record = post(me, text, cid);
    if (net.loseAnswers > 0) {
      net.loseAnswers--;
      throw unreachable();
    }
    return record;
  });
  return { records, post, api, send, net };
}

function setup(storage: Storage = localStorage) {
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
  const svc = fakeService();
  const store = new ChannelStore(svc.api);
  const hub = new ChatEventHub();
  const context = { timeline: store, unknownTypes: new Set<string>() };
  const frame = (value: object) => dispatchServerMessage(JSON.stringify(value), hub, context);
  const pushed = (record: MessageRecord) => frame({ type: "message", channelId: "A", message: record });
  const markers = new ReadMarkers({ markChannelAsRead: () => {} });
  let n = 0;
  const queue = new SendQueue({ store, send: svc.send, storage, newId: () => `cid-${++n}`, now: () => T0 });
  queue.bind(me, "org");
  const shown = () => selectOrderedMessages(store.getSnapshot());
  /** The timeline holds every stored message once and nothing else. */
  const expectExactlyTheService = () => {
    expect(shown().map((m) => m.id)).toEqual(svc.records.map((r) => String(r.id)));
  };
  // The socket: dropped (frames are lost), and back (authenticated, subscription confirmed).
  const reconnect = async () => {
    store.reconnected();
    queue.resume();
    await markers.afterReconnect(store, "tok");
    frame({ type: "joined", channelId: "A" });
    await flush();
  };
  const open = async () => {
    await store.bootstrap("A", "tok", me);
    frame({ type: "joined", channelId: "A" });
    await flush();
  };
  return { svc, store, frame, pushed, queue, shown, expectExactlyTheService, reconnect, open };
}

// Lets every answer already given settle (timers may be fake).
const flush = async () => {
  for (let i = 0; i < 50; i++) await Promise.resolve();
};

describe("a timeline through pages, frames and answers", () => {
  type Setup = ReturnType<typeof setup>;
  const sequences: Array<[string, (t: Setup) => Promise<void>]> = [
    [
      "one's own send confirmed while the socket is down, then a reconnect",
      async (t) => {
        // Others write while our socket is down; our own send's answer has a higher sequence.
        t.svc.post("u2", "while you were away");
        t.svc.post("u3", "me too");
        await t.queue.enqueue("A", "mine");
        expect(t.store.syncedSeq("A")).toBe(12);
        await t.reconnect();
      },
    ],
    [
      "frames interleaved with a catch-up page",
      async (t) => {
        t.svc.post("u2", "missed");
        const held = deferred<{ messages: MessageRecord[] }>();
        const seen = t.svc.api.fetchChannelMessagesAfterSeq.getMockImplementation()!;
        t.svc.api.fetchChannelMessagesAfterSeq.mockImplementationOnce(async (a) => {
          const answer = await seen(a);
          return held.promise.then(() => answer);
        });
        t.store.reconnected();
        const catchingUp = t.store.catchUpFromCursor("A", "tok");
        t.frame({ type: "joined", channelId: "A" });
        // Posted after the page was read: only the frames bring these.
        t.pushed(t.svc.post("u2", "live one"));
        t.pushed(t.svc.post("u3", "live two"));
        held.resolve({ messages: [] });
        await catchingUp;
        await flush();
      },
    ],
    [
      "a page and a frame carrying the same message, one's own among them",
      async (t) => {
        const answer = deferred<MessageRecord>();
        t.svc.send.mockImplementationOnce(async (_c, text, _f, cid) => {
          const record = t.svc.post(me, text, cid);
          return answer.promise.then(() => record);
        });
        const sending = t.queue.enqueue("A", "hello");
        await flush();
        t.pushed(t.svc.post("u2", "hello"));
        t.pushed(t.svc.records[t.svc.records.length - 2]);
        await t.reconnect();
        t.pushed(t.svc.records[t.svc.records.length - 1]);
        answer.resolve(t.svc.records[0]);
        await sending;
      },
    ],
    [
      "a repeat answer for a send already confirmed",
      async (t) => {
        // The service stores the send and the answer is lost; the send is repeated under its
        // client id and answered with what was stored the first time; the frame comes late.
        t.svc.net.loseAnswers = 1;
        await t.queue.enqueue("A", "once");
        t.queue.resume();
        await flush();
        expect(t.svc.send).toHaveBeenCalledTimes(2);
        expect(t.queue.pending()).toEqual([]);
        t.pushed(t.svc.records[t.svc.records.length - 1]);
        // A frame first and the repeat answer after it change nothing either.
        t.svc.net.loseAnswers = 1;
        await t.queue.enqueue("A", "twice");
        t.pushed(t.svc.records[t.svc.records.length - 1]);
        t.queue.resume();
        await flush();
      },
    ],
    [
      "the same text sent twice in quick succession",
      async (t) => {
        const first = t.queue.enqueue("A", "ok");
        const second = t.queue.enqueue("A", "ok");
        await Promise.all([first, second]);
        // The second send's frame must not take the first's entry away (or the reverse).
        for (const record of t.svc.records.slice(-2).reverse()) t.pushed(record);
      },
    ],
  ];

  it.each(sequences)("%s", async (_name, run) => {
    const t = setup();
    t.svc.post("u2", "one");
    t.svc.post("u3", "two");
    await t.open();
    await run(t);
    t.expectExactlyTheService();
    expect(t.shown().every((m) => !m._optimistic && !m._failed)).toBe(true);
    // The cursor covers everything, so the next catch-up asks for nothing old.
    expect(t.store.syncedSeq("A")).toBe(Number(t.svc.records.at(-1)!.id));
  });

  it("keeps what frames said while a catch-up page read before them was on its way", async () => {
    const t = setup();
    t.svc.post("u2", "one");
    await t.open();
    // Posted while the socket was down; the catch-up after the reconnect reads them as they are.
    const [x, y, z] = ["x", "y", "z"].map((text) => t.svc.post("u2", text));
    const read = t.svc.records.slice(1).map((record) => ({ ...record }));
    const held = deferred<{ messages: MessageRecord[] }>();
    t.svc.api.fetchChannelMessagesAfterSeq.mockReturnValueOnce(held.promise);
    const catchingUp = t.store.catchUpFromCursor("A", "tok");
    // Then frames: x arrives and is edited; z is edited and y deleted before the timeline holds them.
    t.pushed(x);
    for (const record of [x, z]) {
      record.text = `${record.text} edited`;
      record.edited = true;
      t.frame({ type: "message-edited", channelId: "A", message: { id: record.id, text: record.text } });
    }
    t.frame({ type: "message-deleted", channelId: "A", messageId: y.id });
    t.svc.records.splice(t.svc.records.indexOf(y), 1);
    held.resolve({ messages: read });
    await catchingUp;
    expect(t.shown().map((m) => [m.id, m.text])).toEqual(t.svc.records.map((r) => [String(r.id), r.text]));
  });

  it("moves the cursor by frames only once a catch-up after the subscription finished", async () => {
    const t = setup();
    t.svc.post("u2", "one");
    await t.open();
    expect(t.store.syncedSeq("A")).toBe(11);
    t.store.reconnected();
    t.svc.post("u2", "lost with the socket");
    t.svc.net.down = true;
    t.frame({ type: "joined", channelId: "A" });
    await flush();
    // The catch-up failed: a frame now proves nothing about the message before it.
    t.pushed(t.svc.post("u2", "after"));
    expect(t.store.syncedSeq("A")).toBe(11);
    t.svc.net.down = false;
    await t.reconnect();
    t.expectExactlyTheService();
  });
});

describe("the send queue", () => {
  it("keeps sends made during an outage as sending and sends them in order once back", async () => {
    vi.useFakeTimers();
    const t = setup();
    await t.open();
    t.svc.net.down = true;
    for (const text of ["a", "b", "c"]) await t.queue.enqueue("A", text);
    expect(t.shown().map((m) => [m.text, m._optimistic, m._failed])).toEqual([
      ["a", true, undefined],
      ["b", true, undefined],
      ["c", true, undefined],
    ]);
    // The retry timer backs off while the service stays down.
    await vi.advanceTimersByTimeAsync(RETRY_BASE_MS * 7);
    expect(t.svc.records).toEqual([]);
    t.svc.net.down = false;
    await vi.advanceTimersByTimeAsync(RETRY_BASE_MS * 8);
    expect(t.svc.records.map((r) => r.text)).toEqual(["a", "b", "c"]);
    expect(t.svc.records.map((r) => r.client_message_id)).toEqual(["cid-1", "cid-2", "cid-3"]);
    t.expectExactlyTheService();
    expect(t.queue.pending()).toEqual([]);
    expect(localStorage.getItem(outboxKey(me, "org"))).toBeNull();
  });

  it("sends at once when the connection comes back, without waiting for the timer", async () => {
    vi.useFakeTimers();
    const t = setup();
    await t.open();
    t.svc.net.down = true;
    await t.queue.enqueue("A", "x");
    await t.queue.enqueue("A", "y");
    await vi.advanceTimersByTimeAsync(RETRY_BASE_MS * 3);
    t.svc.net.down = false;
    await t.reconnect();
    await vi.advanceTimersByTimeAsync(0);
    expect(t.svc.records.map((r) => r.text)).toEqual(["x", "y"]);
    t.expectExactlyTheService();
  });

  it.each([
    [400, false],
    [403, false],
    [408, true],
    [429, true],
    [503, true],
  ])("a send answered %i waits (%s) or fails at once", async (status, waits) => {
    vi.useFakeTimers();
    const t = setup();
    await t.open();
    t.svc.net.refuse = status;
    await t.queue.enqueue("A", "first");
    t.svc.net.refuse = null;
    await t.queue.enqueue("A", "second");
    await vi.advanceTimersByTimeAsync(RETRY_BASE_MS);
    const entries = t.shown().map((m) => [m.text, m._failed === true]);
    if (waits) {
      expect(t.svc.records.map((r) => r.text)).toEqual(["first", "second"]);
      expect(entries).toEqual([
        ["first", false],
        ["second", false],
      ]);
    } else {
      // Refused: marked failed with "Retry"; what follows still goes out.
      expect(t.svc.records.map((r) => r.text)).toEqual(["second"]);
      expect(entries).toEqual([
        ["first", true],
        ["second", false],
      ]);
      await t.queue.retry("temp-cid-1");
      expect(t.svc.send).toHaveBeenLastCalledWith("A", "first", undefined, "cid-1");
      t.expectExactlyTheService();
    }
  });

  it("restores waiting and refused sends after a reload, and sends the waiting ones", async () => {
    const first = setup();
    await first.open();
    first.svc.net.refuse = 400;
    await first.queue.enqueue("A", "refused");
    first.svc.net.refuse = null;
    first.svc.net.down = true;
    await first.queue.enqueue("A", "waiting");

    // A new process: a fresh store and queue over the same storage and service.
    const svc = first.svc;
    svc.net.down = false;
    const store = new ChannelStore(svc.api);
    const queue = new SendQueue({ store, send: svc.send, storage: localStorage });
    await store.bootstrap("A", "tok", me);
    queue.bind(me, "org");
    await flush();
    const shown = selectOrderedMessages(store.getSnapshot());
    expect(svc.records.map((r) => r.text)).toEqual(["waiting"]);
    expect(shown.map((m) => [m.text, m._failed === true])).toEqual([
      ["refused", true],
      ["waiting", false],
    ]);
    expect(queue.pending().map((e) => e.text)).toEqual(["refused"]);
  });

  it("forgets what waits when the user signs out, and only that user's", async () => {
    const t = setup();
    await t.open();
    t.svc.net.down = true;
    await t.queue.enqueue("A", "unsent");
    localStorage.setItem(outboxKey("someone-else", "org"), "[]");
    t.queue.bind(null, null);
    clearStoredOutboxes(me);
    expect(localStorage.getItem(outboxKey(me, "org"))).toBeNull();
    expect(localStorage.getItem(outboxKey("someone-else", "org"))).toBe("[]");
    const again = new SendQueue({
      store: new ChannelStore(t.svc.api),
      send: t.svc.send,
      storage: localStorage,
    });
    again.bind(me, "org");
    expect(again.pending()).toEqual([]);
  });
});

/**
 * Web Locks shared by the windows of one profile: a lock is held by one window at a time,
 * granted in the order asked for, and let go when the callback's promise settles or the
 * window holding it closes.
 */
function profileLocks() {
  const held = new Map<string, string>();
  const waiting = new Map<string, Array<{ window: string; grant: () => void }>>();
  const grantNext = (name: string) => {
    const next = waiting.get(name)?.shift();
    if (next) next.grant();
  };
  return {
    forWindow(window: string): WindowLocks {
      return {
        request: (name, callback) =>
          new Promise((resolve) => {
            const grant = () => {
              held.set(name, window);
              void Promise.resolve()
                .then(callback)
                .then(resolve)
                .finally(() => {
                  if (held.get(name) !== window) return;
                  held.delete(name);
                  grantNext(name);
                });
            };
            if (held.has(name)) {
              waiting.set(name, [...(waiting.get(name) ?? []), { window, grant }]);
            } else {
              grant();
            }
          }),
      };
    },
    /** The window closes: the browser lets go of what it held and forgets what it asked for. */
    close(window: string) {
      for (const [name, list] of waiting)
        waiting.set(
          name,
          list.filter((request) => request.window !== window),
        );
      for (const [name, holder] of [...held]) {
        if (holder !== window) continue;
        held.delete(name);
        grantNext(name);
      }
    },
  };
}

describe("one stored queue per user, whatever the windows", () => {
  const entry = (cid: string, timestamp: number, extra: Partial<QueuedSend> = {}): QueuedSend => ({
    clientMessageId: cid,
    channelId: "A",
    userId: me,
    text: cid,
    timestamp,
    ...extra,
  });
  const cases: Array<[string, QueuedSend[], QueuedSend[], Array<[string, string]>]> = [
    ["nothing gathered", [entry("a", 1)], [], [["a", "a"]]],
    [
      "another window's sends fall in by the time they were written",
      [entry("a", 1), entry("c", 3)],
      [entry("b", 2), entry("d", 4)],
      [
        ["a", "a"],
        ["b", "b"],
        ["c", "c"],
        ["d", "d"],
      ],
    ],
    [
      "one entry per client id: this window's copy wins",
      [entry("a", 1, { text: "mine" })],
      [entry("a", 1, { text: "theirs", error: "Refused" })],
      [["a", "mine"]],
    ],
    [
      "a send two closed windows both kept is gathered once",
      [],
      [entry("a", 1, { text: "first" }), entry("a", 1, { text: "second" })],
      [["a", "first"]],
    ],
    [
      "written at the same moment: this window's first, then in the order gathered",
      [entry("m", 5)],
      [entry("x", 5), entry("y", 5)],
      [
        ["m", "m"],
        ["x", "x"],
        ["y", "y"],
      ],
    ],
  ];
  it.each(cases)("merge: %s", (_name, mine, gathered, expected) => {
    expect(mergeQueued(mine, gathered).map((e) => [e.clientMessageId, e.text])).toEqual(expected);
  });

  // Windows of one profile: one service, one storage, each window its own store and queue.
  function profile(locks: ReturnType<typeof profileLocks> | null) {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(console, "info").mockImplementation(() => {});
    const svc = fakeService();
    let n = 0;
    let clock = T0;
    const open = (name: string) => {
      const store = new ChannelStore(svc.api);
      const queue = new SendQueue({
        store,
        send: svc.send,
        storage: localStorage,
        locks: locks?.forWindow(name) ?? null,
        windowId: name,
        newId: () => `${name}-${++n}`,
        now: () => ++clock,
      });
      queue.bind(me, "org");
      return { name, store, queue };
    };
    const storedCids = () =>
      Object.keys(localStorage)
        .filter((key) => key.startsWith(outboxKey(me, "org")))
        .flatMap((key) => parseStoredSends(localStorage.getItem(key)).map((e) => e.clientMessageId))
        .sort();
    return { svc, open, storedCids };
  }

  it("keeps both windows' sends stored, and the open one sends the closed one's once", async () => {
    vi.useFakeTimers();
    const locks = profileLocks();
    const p = profile(locks);
    const one = p.open("one");
    const two = p.open("two");
    for (const w of [one, two]) await w.store.bootstrap("A", "tok", me);
    p.svc.net.down = true;
    await one.queue.enqueue("A", "one: first");
    await two.queue.enqueue("A", "two: first");
    await one.queue.enqueue("A", "one: second");
    await two.queue.enqueue("A", "two: second");
    expect(p.storedCids()).toEqual(["one-1", "one-3", "two-2", "two-4"]);
    // Window two hears of window one's stored sends, and waits for it to close.
    two.queue.watchOtherWindows();
    one.queue.bind(null, null);
    locks.close("one");
    await vi.advanceTimersByTimeAsync(0);
    expect(two.queue.pending().map((e) => e.text)).toEqual([
      "one: first",
      "two: first",
      "one: second",
      "two: second",
    ]);
    // Window one's entries show in window two's timeline as sending.
    expect(selectOrderedMessages(two.store.getSnapshot()).filter((m) => m._optimistic)).toHaveLength(4);
    p.svc.net.down = false;
    two.queue.resume();
    await vi.advanceTimersByTimeAsync(0);
    expect(p.svc.records.map((r) => r.text)).toEqual([
      "one: first",
      "two: first",
      "one: second",
      "two: second",
    ]);
    expect(selectOrderedMessages(two.store.getSnapshot()).map((m) => m.id)).toEqual(
      p.svc.records.map((r) => String(r.id)),
    );
    expect(p.storedCids()).toEqual([]);
  });

  it("leaves the sends of a window that is still open to that window", async () => {
    vi.useFakeTimers();
    const locks = profileLocks();
    const p = profile(locks);
    const one = p.open("one");
    await one.store.bootstrap("A", "tok", me);
    p.svc.net.down = true;
    await one.queue.enqueue("A", "mine");
    const two = p.open("two");
    two.queue.resume();
    await vi.advanceTimersByTimeAsync(0);
    expect(two.queue.pending()).toEqual([]);
    p.svc.net.down = false;
    one.queue.resume();
    await vi.advanceTimersByTimeAsync(0);
    expect(p.svc.records.map((r) => r.text)).toEqual(["mine"]);
    expect(p.svc.send).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["with Web Locks", true],
    ["without them", false],
  ])("gathers at start what a closed window and an older client stored (%s)", async (_name, withLocks) => {
    const locks = withLocks ? profileLocks() : null;
    const p = profile(locks);
    const one = p.open("one");
    p.svc.net.down = true;
    await one.queue.enqueue("A", "from a closed window");
    one.queue.bind(null, null);
    locks?.close("one");
    // An older client kept one stored queue for the user, under the workspace's key alone.
    localStorage.setItem(
      outboxKey(me, "org"),
      JSON.stringify([entry("old-1", T0 - 1000, { text: "from an older client" })]),
    );
    p.svc.net.down = false;
    const two = p.open("two");
    await vi.waitFor(() => expect(p.svc.records).toHaveLength(2));
    expect(p.svc.records.map((r) => r.text)).toEqual(["from an older client", "from a closed window"]);
    expect(two.queue.pending()).toEqual([]);
    expect(p.storedCids()).toEqual([]);
  });
});

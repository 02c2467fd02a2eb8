import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ParsedServerFrame } from "./protocol";
import { ChatSocketClient, type ChatSocketOptions, type ConnectionState, type LogLevel } from "./socket";
import { FakeSocket, fakeEnvironment } from "./testing";

const URL = "ws://chat.test/ws";

function setup(options: Partial<ChatSocketOptions> = {}) {
  const sockets: FakeSocket[] = [];
  const env = fakeEnvironment();
  const states: ConnectionState[] = [];
  const logs: Array<{ level: LogLevel; message: string; context: Record<string, unknown> }> = [];
  const dispatched: ParsedServerFrame[] = [];
  const onReconnect = vi.fn();
  const client = new ChatSocketClient({
    url: URL,
    onServerFrame: (frame) => dispatched.push(frame),
    createSocket: (url) => {
      const socket = new FakeSocket(url);
      sockets.push(socket);
      return socket;
    },
    environment: env,
    random: () => 0,
    getTimezone: () => "Europe/Berlin",
    onConnectionStateChange: (state) => states.push(state),
    logger: (level, message, context) => logs.push({ level, message, context }),
    onReconnect,
    ...options,
  });
  const last = () => sockets[sockets.length - 1];
  const authenticate = (socket = last()) => {
    socket.open();
    socket.receive({ type: "authenticated" });
  };
  const delays = () => logs.filter((l) => l.message === "Scheduling reconnect").map((l) => l.context.delay);
  return { client, sockets, env, states, logs, dispatched, onReconnect, last, authenticate, delays };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("connecting and authenticating", () => {
  it("opens one socket for a repeated connect, and replaces it for another token", () => {
    const t = setup();
    t.client.connect("tok-a");
    t.client.connect("tok-a");
    expect(t.sockets).toHaveLength(1);
    expect(t.sockets[0].url).toBe(URL);
    t.client.connect("tok-b");
    expect(t.sockets).toHaveLength(2);
    expect(t.sockets[0].closedWith).toEqual({ code: 1000, reason: "Reconnecting" });
    // The old socket's late events belong to a superseded generation.
    t.sockets[0].open();
    t.sockets[0].receive({ type: "authenticated" });
    t.sockets[0].closeFromServer(1006);
    expect(t.sockets[0].sent).toEqual([]);
    expect(t.client.authenticated).toBe(false);
    expect(t.client.state).toBe("connecting");
    vi.advanceTimersByTime(60_000);
    expect(t.sockets).toHaveLength(2);
    t.authenticate();
    expect(t.last().sent[0]).toEqual({ type: "auth", token: "tok-b", timezone: "Europe/Berlin" });
  });

  it("completes the handshake: heartbeat, joins, pending receipts, queued mutations in order, then the listeners", () => {
    const t = setup();
    t.client.joinChannel("c1");
    t.client.joinChannel("c2");
    t.client.markChannelAsRead("c1", { timestamp: 5, lastReadSeq: 3 });
    t.client.sendMutation("c1", { n: 1 });
    t.client.sendMutation("c2", { n: 2 });
    t.client.connect("tok");
    t.last().open();
    expect(t.onReconnect).not.toHaveBeenCalled();
    t.last().receive({ type: "authenticated" });
    expect(t.last().sent).toEqual([
      { type: "auth", token: "tok", timezone: "Europe/Berlin" },
      { type: "presence-heartbeat", state: "online" },
      { type: "join", channelId: "c1", token: "tok", timezone: "Europe/Berlin" },
      { type: "join", channelId: "c2", token: "tok", timezone: "Europe/Berlin" },
      { type: "mark-read", channelId: "c1", timestamp: 5, lastReadSeq: 3 },
      { type: "mutation", channelId: "c1", update: { n: 1 } },
      { type: "mutation", channelId: "c2", update: { n: 2 } },
    ]);
    expect(t.onReconnect).toHaveBeenCalledTimes(1);
    expect(t.states).toEqual(["connecting", "authenticated"]);
    expect(t.logs.find((l) => l.message === "Not connected, queueing mutation")).toBeDefined();

    // A later authentication sends nothing that was already flushed, but joins again.
    t.last().closeFromServer(1006);
    vi.advanceTimersByTime(1000);
    t.authenticate();
    expect(t.last().sent.map((f) => f.type)).toEqual(["auth", "presence-heartbeat", "join", "join"]);
    expect(t.onReconnect).toHaveBeenCalledTimes(2);
  });

  it("only logs when authentication is never answered", () => {
    const t = setup();
    t.client.connect("tok");
    t.last().open();
    vi.advanceTimersByTime(7999);
    expect(t.logs.some((l) => l.message === "Authentication handshake timed out")).toBe(false);
    vi.advanceTimersByTime(1);
    expect(t.logs.filter((l) => l.message === "Authentication handshake timed out")).toMatchObject([
      { level: "error" },
    ]);
    expect(t.last().closedWith).toBeNull();
    expect(t.sockets).toHaveLength(1);
  });

  it("parses every text frame once and hands it on typed", () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const t = setup();
    t.client.connect("tok");
    t.authenticate();
    t.last().receive({ type: "presence-batch", users: [{ userId: "u", presence: "away" }] });
    t.last().receive({ type: "presence-batch", users: "nope" });
    t.last().receive("not json");
    t.last().receive({ type: "message-deleted", channelId: "c1", messageId: 7 });
    t.last().receive({ type: "brand-new" });
    t.last().receiveBinary();
    expect(t.dispatched).toEqual([
      { type: "authenticated" },
      { type: "presence-batch", users: [{ userId: "u", presence: "away" }] },
      { type: "message-deleted", channelId: "c1", messageId: "7" },
      { unknownType: "brand-new" },
    ]);
    // What cannot be read never reaches the dispatcher.
    expect(errors.mock.calls.map(([line]) => line)).toEqual([
      "[WS] Failed to process message:",
      "[WS] Failed to process message:",
    ]);
    expect(t.logs.filter((l) => l.message === "Ignoring non-text message")).toMatchObject([
      { level: "warn" },
    ]);
  });

  it("forgets the subscription of a deleted channel, and only that one", () => {
    const t = setup();
    t.client.joinChannel("c1");
    t.client.joinChannel("c2");
    t.client.connect("tok");
    t.authenticate();
    t.last().receive({ type: "channel-deleted", channelId: "c2" });
    expect([t.client.isSubscribed("c1"), t.client.isSubscribed("c2")]).toEqual([true, false]);
    t.last().closeFromServer(1006);
    vi.advanceTimersByTime(1500);
    t.authenticate();
    expect(
      t
        .last()
        .sentOfType("join")
        .map((frame) => frame.channelId),
    ).toEqual(["c1"]);
  });

  it("logs every line with the connection's context", () => {
    const t = setup();
    t.client.joinChannel("c1");
    t.client.connect("tok");
    expect(t.logs[0]).toEqual({
      level: "info",
      message: "Connecting",
      context: {
        url: URL,
        readyState: null,
        authenticated: false,
        subscribedChannels: 1,
        queuedMutations: 0,
        pendingReadReceipts: 0,
        online: true,
        visibilityState: "visible",
      },
    });
    t.last().onerror?.({ type: "error" });
    expect(t.logs.at(-1)).toMatchObject({
      message: "Socket error event fired",
      context: { eventType: "error", readyState: 0 },
    });
  });
});

describe("closing and reconnecting", () => {
  // The close, and whether it tells that the session is no longer valid.
  const terminal: Array<[number, string, boolean]> = [
    [4001, "", true],
    [4001, "Password changed", true],
    [4003, "", false],
    [1008, "Session invalidated", true],
    [1008, "Workspace access revoked", false],
  ];

  it.each(terminal)("a close with %i %j ends the session's socket for good", (code, reason, revoked) => {
    const onSessionRevoked = vi.fn();
    const t = setup({ onSessionRevoked });
    t.client.connect("tok");
    t.authenticate();
    t.last().closeFromServer(code, reason, true);
    expect(t.client.state).toBe("closed");
    expect(vi.getTimerCount()).toBe(0);
    expect(onSessionRevoked.mock.calls).toEqual(revoked ? [["tok", reason]] : []);
  });

  it("backs off 1, 2, 4, 8 then 15 seconds, each plus up to 499 ms, and starts over after authenticating", () => {
    let jitter = 0;
    const t = setup({ random: () => jitter });
    t.client.connect("tok");
    t.last().open();
    t.last().closeFromServer(1006, "", false);
    expect(t.client.state).toBe("reconnecting");
    expect(t.logs.find((l) => l.message === "Socket closed")).toMatchObject({
      level: "error",
      context: { code: 1006, reason: "(empty)", wasClean: false },
    });
    vi.advanceTimersByTime(999);
    expect(t.sockets).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(t.sockets).toHaveLength(2);
    expect(t.client.state).toBe("reconnecting");

    jitter = 0.999;
    for (let i = 0; i < 6; i++) {
      t.last().closeFromServer(1006, "", false);
      vi.runOnlyPendingTimers();
    }
    expect(t.delays()).toEqual([1000, 2499, 4499, 8499, 15499, 15499, 15499]);

    t.authenticate();
    t.last().closeFromServer(1001, "Going away", true);
    expect(t.delays().at(-1)).toBe(1499);
    expect(t.logs.filter((l) => l.message === "Socket closed").at(-1)?.level).toBe("warn");
  });

  it("defers reconnecting while offline and reconnects at once when the network is back", () => {
    const t = setup();
    t.client.connect("tok");
    t.authenticate();
    t.env.goOffline();
    expect(t.client.state).toBe("offline");
    expect(t.last().closedWith).toBeNull();
    t.last().closeFromServer(1006);
    expect(t.client.state).toBe("offline");
    expect(t.logs.some((l) => l.message === "Deferring reconnect while browser is offline")).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
    t.env.goOnline();
    expect(t.sockets).toHaveLength(2);
    expect(t.client.state).toBe("connecting");
  });

  it("debounces online notifications for 750 ms but never a manual reconnect", () => {
    const t = setup();
    t.client.connect("tok");
    t.authenticate();
    t.env.goOnline();
    expect(t.sockets[0].closedWith).toEqual({ code: 1000, reason: "Reconnect: browser-online" });
    vi.advanceTimersByTime(500);
    t.env.goOnline();
    expect(t.sockets).toHaveLength(2);
    vi.advanceTimersByTime(250);
    t.env.goOnline();
    expect(t.sockets).toHaveLength(3);
    t.client.reconnectNow();
    t.client.reconnectNow();
    expect(t.sockets).toHaveLength(5);
    expect(t.sockets[3].closedWith).toEqual({ code: 1000, reason: "Reconnect: manual" });
  });

  it("does not reconnect after disconnect, and forgets channels and receipts", () => {
    const t = setup();
    t.client.joinChannel("c1");
    t.client.connect("tok");
    t.last().open();
    t.client.markChannelAsRead("c1", 10);
    t.client.disconnect();
    expect(t.sockets[0].closedWith).toEqual({ code: 1000, reason: "Client disconnect" });
    expect(t.client.state).toBe("closed");
    t.sockets[0].closeFromServer(1000);
    t.env.goOnline();
    t.client.reconnectNow();
    vi.advanceTimersByTime(60_000);
    expect(t.sockets).toHaveLength(1);

    t.client.connect("tok2");
    t.authenticate();
    expect(t.last().sent.map((f) => f.type)).toEqual(["auth", "presence-heartbeat"]);
  });

  it("joins a channel chosen while reconnecting as soon as the next socket authenticates", () => {
    const t = setup();
    t.client.connect("tok");
    t.authenticate();
    t.client.joinChannel("c1");
    expect(t.last().sentOfType("join")).toHaveLength(1);
    t.last().closeFromServer(1006);
    t.client.joinChannel("c2");
    t.client.leaveChannel("c1");
    vi.advanceTimersByTime(1000);
    t.last().open();
    expect(t.last().sentOfType("join")).toEqual([]);
    t.last().receive({ type: "authenticated" });
    expect(t.last().sentOfType("join")).toEqual([
      { type: "join", channelId: "c2", token: "tok", timezone: "Europe/Berlin" },
    ]);
  });

  it("reports no state twice in a row", () => {
    const t = setup();
    t.client.connect("tok");
    t.authenticate();
    t.client.reconnectNow();
    t.authenticate();
    t.last().closeFromServer(1006);
    vi.advanceTimersByTime(1000);
    t.last().closeFromServer(1006);
    expect(t.states).toEqual(["connecting", "authenticated", "connecting", "authenticated", "reconnecting"]);
  });
});

describe("read receipts, presence and mutations", () => {
  it("coalesces receipts per channel while disconnected: 10, 8, 12 leave 12", () => {
    const t = setup();
    t.client.markChannelAsRead("c1", { timestamp: 100, lastReadSeq: 10 });
    t.client.markChannelAsRead("c1", { timestamp: 200, lastReadSeq: 8 });
    t.client.markChannelAsRead("c1", { timestamp: 150, lastReadSeq: 12 });
    t.client.markChannelAsRead("c1", { timestamp: 999 });
    t.client.markChannelAsRead("c1", { timestamp: 1000, lastReadSeq: 11 });
    t.client.markChannelAsRead("c2", 50);
    t.client.markChannelAsRead("c2", 40);
    t.client.markChannelAsRead("c3", 70);
    t.client.markChannelAsRead("c3", { timestamp: 60, lastReadSeq: 2 });
    t.client.connect("tok");
    t.authenticate();
    expect(t.last().sentOfType("mark-read")).toEqual([
      { type: "mark-read", channelId: "c1", timestamp: 150, lastReadSeq: 12 },
      { type: "mark-read", channelId: "c2", timestamp: 50 },
      { type: "mark-read", channelId: "c3", timestamp: 60, lastReadSeq: 2 },
    ]);
  });

  it("sends a receipt at once while authenticated, stamping a record without time", () => {
    vi.setSystemTime(1_700_000_000_000);
    const t = setup();
    t.client.connect("tok");
    t.authenticate();
    t.client.markChannelAsRead("c1", { lastReadSeq: 4 });
    t.client.sendMutation("c1", "u");
    expect(t.last().sent.slice(-2)).toEqual([
      { type: "mark-read", channelId: "c1", timestamp: 1_700_000_000_000, lastReadSeq: 4 },
      { type: "mutation", channelId: "c1", update: "u" },
    ]);
  });

  it("beats every 25 s plus up to 9999 ms while authenticated, and at once when presence changes", () => {
    let jitter = 0;
    const t = setup({ random: () => jitter });
    t.client.connect("tok");
    t.authenticate();
    const beats = () =>
      t
        .last()
        .sentOfType("presence-heartbeat")
        .map((f) => f.state);
    expect(beats()).toEqual(["online"]);
    jitter = 0.99995;
    vi.advanceTimersByTime(24_999);
    expect(beats()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(beats()).toHaveLength(2);
    vi.advanceTimersByTime(34_998);
    expect(beats()).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(beats()).toHaveLength(3);

    t.env.setVisibility("hidden");
    t.client.setPresenceState("away");
    t.env.setVisibility("visible");
    t.client.setPresenceState("busy");
    expect(beats()).toEqual(["online", "online", "online", "away", "online"]);

    t.last().closeFromServer(1006);
    expect(vi.getTimerCount()).toBe(1);
  });

  it("keeps presence changes made while disconnected for the next heartbeat", () => {
    const t = setup();
    t.client.setPresenceState("away");
    t.client.connect("tok");
    t.authenticate();
    expect(t.last().sentOfType("presence-heartbeat")).toEqual([
      { type: "presence-heartbeat", state: "away" },
    ]);
  });
});

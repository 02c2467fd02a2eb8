import { ChatEventHub } from "@client/realtime/events";
import type { Call, CallParticipant } from "@client/shared/records";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type CallApi, type CallContext, CallController } from "./callController";

const ME = "user-me";
const OTHER = "user-other";
const TOKEN = "session-token-a";
const MEETING_TOKEN = "meeting-token-secret";

function participant(userId: string, status: string): CallParticipant {
  return { userId, status, joinedAt: status === "joined" ? 1000 : null, leftAt: null, declinedAt: null };
}

/** A call someone else started in ch-1 that rings for me. */
function call(overrides: Partial<Call> = {}): Call {
  return {
    id: "call-1",
    channelId: "ch-1",
    createdBy: OTHER,
    kind: "audio",
    status: "ringing",
    startedAt: 1000,
    ringExpiresAt: 46_000,
    endedAt: null,
    participants: [participant(OTHER, "joined"), participant(ME, "invited")],
    ...overrides,
  };
}

/** The call the service makes when I start one in ch-1. */
function myCall(overrides: Partial<Call> = {}): Call {
  return call({
    id: "call-9",
    createdBy: ME,
    participants: [participant(ME, "joined"), participant(OTHER, "invited")],
    ...overrides,
  });
}

/** `call` after I joined it. */
function joined(base: Call): Call {
  return {
    ...base,
    status: "live",
    participants: base.participants.map((p) => (p.userId === ME ? participant(ME, "joined") : p)),
  };
}

type Op = keyof CallApi;
interface Pending {
  op: Op;
  args: Record<string, unknown>;
  settled: boolean;
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

const settle = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

/** A chat API whose every answer the test gives, in the order it chooses. */
function fakeApi() {
  const requests: Pending[] = [];
  const op = (name: Op) =>
    vi.fn((args: Record<string, unknown>) => {
      return new Promise((resolve, reject) => {
        const entry: Pending = {
          op: name,
          args,
          settled: false,
          resolve: (value) => {
            entry.settled = true;
            resolve(value);
          },
          reject: (error) => {
            entry.settled = true;
            reject(error);
          },
        };
        requests.push(entry);
      });
    });
  const api = {
    createCall: op("createCall"),
    getActiveChannelCall: op("getActiveChannelCall"),
    joinCall: op("joinCall"),
    declineCall: op("declineCall"),
    leaveCall: op("leaveCall"),
    endCall: op("endCall"),
  } as unknown as CallApi;
  const sent = (name: Op) => requests.filter((r) => r.op === name);
  const open = (name: Op) => sent(name).filter((r) => !r.settled);
  return {
    api,
    requests,
    sent,
    open,
    async answer(name: Op, value: unknown, index = 0) {
      const entry = open(name)[index];
      if (!entry) throw new Error(`no open ${name} request`);
      entry.resolve(value);
      await settle();
    },
    async fail(name: Op, error: unknown, index = 0) {
      const entry = open(name)[index];
      if (!entry) throw new Error(`no open ${name} request`);
      entry.reject(error);
      await settle();
    },
  };
}

const CONTEXT: CallContext = {
  token: TOKEN,
  userId: ME,
  orgId: "org-1",
  selectedChannelId: "ch-1",
  channelIds: ["ch-1", "ch-2"],
};

function setup(context: Partial<CallContext> = {}) {
  const fake = fakeApi();
  const hub = new ChatEventHub();
  const reconnectListeners = new Set<() => void>();
  const controller = new CallController({
    api: fake.api,
    events: hub,
    addReconnectListener: (listener) => {
      reconnectListeners.add(listener);
      return () => reconnectListeners.delete(listener);
    },
  });
  controller.start();
  void controller.setContext({ ...CONTEXT, ...context });
  const reconnect = async () => {
    for (const listener of reconnectListeners) listener();
    await settle();
  };
  return { controller, fake, hub, reconnect };
}

/** Joins `target` and lets the meeting report the room joined. */
async function inCall(env: ReturnType<typeof setup>, target = call()) {
  void env.controller.joinCall(target);
  await env.fake.answer("joinCall", { call: joined(target), authToken: MEETING_TOKEN });
  env.controller.markSdkJoined();
}

/** Starts a call in ch-1 and lets the service answer. */
async function started(env: ReturnType<typeof setup>) {
  void env.controller.startCall("ch-1", "video");
  await env.fake.answer("createCall", { call: myCall({ kind: "video" }), authToken: MEETING_TOKEN });
  env.controller.markSdkJoined();
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date", "performance"], now: 1_700_000_000_000 });
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
});

describe("starting a call", () => {
  it("shows the optimistic call at once, then the service's call, then live; the log never holds the token", async () => {
    const env = setup();
    const { controller, fake } = env;
    void controller.startCall("ch-1", "video");
    const optimistic = controller.activeCall;
    expect(optimistic?.id).toMatch(/^temp:start:1700000000000:[0-9a-z]{8}$/);
    expect(optimistic).toMatchObject({ createdBy: ME, kind: "video", status: "ringing", endedAt: null });
    expect(optimistic?.ringExpiresAt).toBe(1_700_000_000_000 + 45_000);
    expect(controller.callFlow).toMatchObject({ phase: "starting", action: "start", kind: "video" });
    expect(controller.isCallOpen).toBe(true);
    expect(controller.callAuthToken).toBeNull();
    expect(controller.callBusy).toBe(true);
    expect(fake.sent("createCall")[0].args).toEqual({ token: TOKEN, channelId: "ch-1", kind: "video" });

    vi.advanceTimersByTime(120);
    await fake.answer("createCall", { call: myCall({ kind: "video" }), authToken: MEETING_TOKEN });
    expect(controller.activeCall?.id).toBe("call-9");
    expect(controller.activeCallForChannel("ch-1")?.id).toBe("call-9");
    expect(controller.callAuthToken).toBe(MEETING_TOKEN);
    expect(controller.callFlow).toMatchObject({ phase: "connecting", action: "start", callId: "call-9" });
    expect(controller.canEndForEveryone).toBe(true);

    controller.markSdkJoined();
    expect(controller.callFlow).toMatchObject({ phase: "live", action: null, operationId: null });

    const lines = vi.mocked(console.info).mock.calls.filter(([prefix]) => prefix === "[CallTiming]");
    expect(lines.map(([, record]) => (record as { phase: string }).phase)).toEqual([
      "client_click",
      "backend_request_start",
      "backend_response",
    ]);
    expect(lines[2][1]).toMatchObject({ action: "start", backendRoundTripMs: 120, elapsedMs: 120 });
    expect(JSON.stringify(lines)).not.toContain(MEETING_TOKEN);
  });

  it("joins the channel's live call instead of starting a second one", async () => {
    const { controller, fake, hub } = setup();
    hub.emit("callStarted", "ch-1", call({ status: "live" }));
    void controller.startCall("ch-1", "audio");
    expect(fake.sent("createCall")).toHaveLength(0);
    expect(fake.sent("joinCall")[0].args).toEqual({ token: TOKEN, callId: "call-1" });
    expect(controller.callFlow.phase).toBe("joining");
  });

  it("only brings the call screen back while the user is in a call elsewhere", async () => {
    const env = setup();
    await inCall(env, call({ channelId: "ch-2" }));
    const before = env.fake.requests.length;
    void env.controller.startCall("ch-1", "audio");
    expect(env.fake.requests).toHaveLength(before);
    expect(env.controller.activeCall?.channelId).toBe("ch-2");
    expect(env.controller.isCallOpen).toBe(true);
    expect(env.controller.callFlow.phase).toBe("live");
  });

  it("ends the call the service made when the user cancelled while it was starting", async () => {
    const { controller, fake } = setup();
    void controller.startCall("ch-1", "audio");
    void controller.leaveCall();
    // Nothing reached the service yet, so nothing is left there; the screen closes at once.
    expect(fake.sent("leaveCall")).toHaveLength(0);
    expect(controller.isCallOpen).toBe(false);
    expect(controller.activeCall).toBeNull();
    expect(controller.activeCallForChannel("ch-1")).toBeNull();
    expect(controller.callFlow.phase).toBe("idle");

    await fake.answer("createCall", { call: myCall(), authToken: MEETING_TOKEN });
    expect(fake.sent("endCall").map((r) => r.args)).toEqual([{ token: TOKEN, callId: "call-9" }]);
    expect(controller.activeCall).toBeNull();
    expect(controller.callAuthToken).toBeNull();
  });

  it("adopts the socket's copy of the new call before the answer; the answer then changes nothing visible", async () => {
    const { controller, fake, hub } = setup();
    void controller.startCall("ch-1", "audio");
    hub.emit("callStarted", "ch-1", myCall());
    expect(controller.activeCall?.id).toBe("call-9");
    expect(controller.activeCallForChannel("ch-1")?.id).toBe("call-9");
    expect(controller.callFlow.phase).toBe("starting");

    await fake.answer("createCall", { call: myCall(), authToken: MEETING_TOKEN });
    expect(controller.activeCall?.id).toBe("call-9");
    expect(controller.callFlow.phase).toBe("connecting");
    expect(controller.callAuthToken).toBe(MEETING_TOKEN);
  });

  it("joins the call that won the race when the start is refused after the socket's start arrived", async () => {
    const { controller, fake, hub } = setup();
    void controller.startCall("ch-1", "audio");
    hub.emit("callStarted", "ch-1", call());
    await fake.fail("createCall", new Error("A call is already active in this channel"));
    expect(fake.sent("joinCall").map((r) => r.args)).toEqual([{ token: TOKEN, callId: "call-1" }]);
    expect(controller.callFlow).toMatchObject({ phase: "joining", callId: "call-1" });
    expect(controller.callFlow.error).toBeNull();
  });

  it.each([
    ["start", new Error("Channel is archived"), "Channel is archived", "Unknown start error"],
    ["start", { status: 500 }, "Failed to start call", "Unknown start error"],
    ["join", new Error("This call has ended"), "This call has ended", "Unknown join error"],
    ["join", null, "Failed to join call", "Unknown join error"],
  ])("a failed %s closes the screen and keeps the error (%#)", async (action, error, shown, logged) => {
    const { controller, fake, hub } = setup();
    hub.emit("callStarted", "ch-1", call());
    if (action === "start") {
      hub.emit("callEnded", "ch-1", call({ status: "ended" }));
      void controller.startCall("ch-1", "audio");
      await fake.fail("createCall", error);
    } else {
      void controller.joinCall(call());
      await fake.fail("joinCall", error);
    }
    expect(controller.isCallOpen).toBe(false);
    expect(controller.activeCall).toBeNull();
    expect(controller.callBusy).toBe(false);
    expect(controller.callFlow.error).toBe(shown);
    expect(controller.getSnapshot().lastFailure).toEqual({ channelId: "ch-1", message: shown });
    // A failed start leaves nothing listed; the call a join failed on is still there.
    expect(controller.activeCallForChannel("ch-1")?.id ?? null).toBe(action === "join" ? "call-1" : null);
    expect(console.error).toHaveBeenCalledWith(`Failed to ${action} call:`, error);
    const errorLine = vi
      .mocked(console.info)
      .mock.calls.find(([, r]) => (r as { phase?: string })?.phase === "backend_response_error");
    expect(errorLine?.[1]).toMatchObject({ message: error instanceof Error ? error.message : logged });
  });

  it("does nothing without a session or while an operation runs", async () => {
    const signedOut = setup({ token: null });
    void signedOut.controller.startCall("ch-1", "audio");
    expect(signedOut.fake.requests).toHaveLength(0);

    const busy = setup();
    void busy.controller.startCall("ch-1", "audio");
    void busy.controller.startCall("ch-2", "audio");
    void busy.controller.joinCall(call({ channelId: "ch-2" }));
    expect(busy.fake.requests.map((r) => r.op)).toEqual(["createCall"]);
  });
});

describe("joining, declining, leaving and ending", () => {
  it("leaves the call the user is in before joining one elsewhere", async () => {
    const env = setup();
    await inCall(env, call({ channelId: "ch-2", id: "call-2" }));
    env.hub.emit("callStarted", "ch-1", call());
    void env.controller.joinCall(call());
    expect(env.fake.sent("leaveCall").map((r) => r.args)).toEqual([{ token: TOKEN, callId: "call-2" }]);
    expect(env.fake.sent("joinCall").at(-1)?.args).toEqual({ token: TOKEN, callId: "call-1" });
  });

  it("undoes a join whose answer comes after the user cancelled it", async () => {
    const { controller, fake } = setup();
    void controller.joinCall(call());
    expect(controller.callFlow.phase).toBe("joining");
    void controller.leaveCall();
    // The join may not have reached the service before this leave; the undo follows the answer.
    await fake.fail("leaveCall", new Error("You are not in this call"));
    await fake.answer("getActiveChannelCall", { call: call() });
    await fake.answer("joinCall", { call: joined(call()), authToken: MEETING_TOKEN });
    expect(fake.sent("leaveCall")).toHaveLength(2);
    expect(fake.sent("leaveCall")[1].args).toEqual({ token: TOKEN, callId: "call-1" });
    expect(controller.activeCall).toBeNull();
    expect(controller.callAuthToken).toBeNull();
  });

  it("declines: the card goes at once, and comes back from the service when the decline fails", async () => {
    const { controller, fake, hub } = setup();
    hub.emit("callStarted", "ch-1", call());
    void controller.declineCall(call());
    expect(controller.activeCallForChannel("ch-1")).toBeNull();
    expect(controller.callFlow.phase).toBe("leaving");
    await fake.fail("declineCall", new Error("offline"));
    expect(console.error).toHaveBeenCalledWith("Failed to decline call:", expect.any(Error));
    expect(controller.callFlow.phase).toBe("idle");
    await fake.answer("getActiveChannelCall", { call: call() });
    expect(controller.activeCallForChannel("ch-1")?.id).toBe("call-1");
  });

  it("declining another channel's call keeps the flow of the call the user is in", async () => {
    const env = setup();
    await inCall(env, call({ channelId: "ch-2", id: "call-2" }));
    env.hub.emit("callStarted", "ch-1", call());
    void env.controller.declineCall(call());
    await env.fake.answer("declineCall", { ok: true });
    expect(env.controller.callFlow).toMatchObject({ phase: "live", callId: "call-2" });
    expect(env.controller.activeCall?.id).toBe("call-2");
  });

  it.each([
    ["leave", "leaveCall", "leaving"],
    ["end", "endCall", "ending"],
  ] as const)(
    "%s: closes the screen at once and lists a call others are still in",
    async (action, op, phase) => {
      const env = setup();
      await started(env);
      const { controller, fake } = env;
      void (action === "leave" ? controller.leaveCall() : controller.endCall());
      expect(controller.isCallOpen).toBe(false);
      expect(controller.callFlow.phase).toBe(phase);
      expect(controller.activeCallForChannel("ch-1")).toBeNull();
      expect(fake.sent(op)[0].args).toEqual({ token: TOKEN, callId: "call-9" });
      await fake.answer(op, { call: joined(myCall({ status: "live" })) });
      expect(controller.activeCallForChannel("ch-1")?.id).toBe("call-9");
      expect(controller.callFlow.phase).toBe("idle");
    },
  );

  it.each([
    ["leave", "leaveCall", "Failed to leave call:"],
    ["end", "endCall", "Failed to end call:"],
  ] as const)("a failed %s re-reads the channel's call from the service", async (action, op, failure) => {
    const env = setup();
    await started(env);
    void (action === "leave" ? env.controller.leaveCall() : env.controller.endCall());
    await env.fake.fail(op, new Error("offline"));
    expect(console.error).toHaveBeenCalledWith(failure, expect.any(Error));
    expect(env.controller.callFlow.phase).toBe("idle");
    await env.fake.answer("getActiveChannelCall", { call: myCall() });
    expect(env.controller.activeCallForChannel("ch-1")?.id).toBe("call-9");
  });

  it.each([
    ["the creator, call ended", true, "ended", "endCall"],
    ["the creator, left", true, "left", "leaveCall"],
    ["a callee, call ended", false, "ended", "leaveCall"],
    ["a callee, kicked", false, "kicked", "leaveCall"],
  ] as const)("room left for %s: %s", async (_name, creator, state, op) => {
    const env = setup();
    if (creator) await started(env);
    else await inCall(env);
    void env.controller.handleRoomLeft(state);
    expect(env.fake.open(op)).toHaveLength(1);
    expect(env.fake.sent(op === "endCall" ? "leaveCall" : "endCall")).toHaveLength(0);
  });
});

describe("realtime call events", () => {
  it.each([
    ["answered", true],
    ["missed", false],
    ["cancelled", false],
  ])("a ring stopped as %s keeps the call listed: %s", (reason, listed) => {
    const { controller, hub } = setup();
    hub.emit("callStarted", "ch-1", call());
    hub.emit("callRingingStopped", "ch-1", "call-1", reason);
    expect(controller.activeCallForChannel("ch-1") !== null).toBe(listed);
  });

  it("closes the screen when the current call's ring stops unanswered or the call ends", async () => {
    for (const finish of ["ring", "end"] as const) {
      const env = setup();
      await started(env);
      if (finish === "ring") env.hub.emit("callRingingStopped", "ch-1", "call-9", "missed");
      else env.hub.emit("callEnded", "ch-1", myCall({ status: "ended", endedAt: 2000 }));
      expect(env.controller.isCallOpen).toBe(false);
      expect(env.controller.activeCall).toBeNull();
      expect(env.controller.callAuthToken).toBeNull();
      expect(env.controller.callFlow).toEqual(expect.objectContaining({ phase: "idle", callId: null }));
    }
  });

  it("derives the card's phase for each user from the call record", () => {
    const { controller, hub } = setup();
    hub.emit("callStarted", "ch-1", call());
    expect(controller.callFlowForChannel("ch-1")).toMatchObject({ phase: "incoming", callId: "call-1" });
    hub.emit("callStarted", "ch-2", myCall({ channelId: "ch-2" }));
    expect(controller.callFlowForChannel("ch-2").phase).toBe("live");
    expect(controller.callFlowForChannel("ch-3")).toMatchObject({ phase: "idle", callId: null });
  });
});

describe("session changes", () => {
  it.each([
    ["sign-out", { token: null, userId: null, orgId: null }],
    ["another user", { token: "session-token-b", userId: "user-b" }],
    ["another workspace", { token: "session-token-c", orgId: "org-2" }],
  ])("%s during a call leaves it with the old token and starts over", async (_name, change) => {
    const env = setup();
    await inCall(env);
    void env.controller.setContext({ ...CONTEXT, ...change });
    expect(env.fake.sent("leaveCall").map((r) => r.args)).toEqual([{ token: TOKEN, callId: "call-1" }]);
    expect(env.controller.activeCall).toBeNull();
    expect(env.controller.getSnapshot().callsByChannel.size).toBe(0);
    expect(env.controller.callFlow.phase).toBe("idle");
    expect(env.controller.isCallOpen).toBe(false);
  });

  it("a new token for the same user and workspace keeps the call", async () => {
    const env = setup();
    await inCall(env);
    void env.controller.setContext({ ...CONTEXT, token: "session-token-renewed" });
    expect(env.fake.sent("leaveCall")).toHaveLength(0);
    expect(env.controller.activeCall?.id).toBe("call-1");
  });

  it("a start in flight when the session ends is undone with the old token", async () => {
    const { controller, fake } = setup();
    void controller.startCall("ch-1", "audio");
    void controller.endSession();
    await fake.answer("createCall", { call: myCall(), authToken: MEETING_TOKEN });
    expect(fake.sent("endCall").map((r) => r.args)).toEqual([{ token: TOKEN, callId: "call-9" }]);
    expect(controller.activeCall).toBeNull();
  });
});

describe("refreshing active calls", () => {
  it("applies an answer nothing overtook, and closes the current call when it is gone", async () => {
    const env = setup();
    void env.controller.refreshActiveCall("ch-2");
    await env.fake.answer("getActiveChannelCall", { call: call({ id: "call-2", channelId: "ch-2" }) });
    expect(env.controller.activeCallForChannel("ch-2")?.id).toBe("call-2");

    await inCall(env);
    void env.controller.refreshActiveCall("ch-1");
    await env.fake.answer("getActiveChannelCall", { call: call({ status: "ended" }) });
    expect(env.controller.activeCallForChannel("ch-1")).toBeNull();
    expect(env.controller.isCallOpen).toBe(false);
    expect(env.controller.callFlow.phase).toBe("idle");
  });

  it.each([
    [
      "a realtime event arrived",
      true,
      (env: ReturnType<typeof setup>) => env.hub.emit("callLeft", "ch-2", call({ channelId: "ch-2" })),
    ],
    [
      "a reconnect started a newer refresh of the channel",
      false,
      async (env: ReturnType<typeof setup>) => {
        await env.reconnect();
        await env.reconnect();
      },
    ],
    [
      "the session changed",
      true,
      (env: ReturnType<typeof setup>) => void env.controller.setContext({ ...CONTEXT, userId: "user-b" }),
    ],
    [
      "an operation started",
      true,
      (env: ReturnType<typeof setup>) => void env.controller.startCall("ch-2", "audio"),
    ],
  ])("drops a stale answer when %s (refresh-all pending: %s)", async (_name, pending, between) => {
    const env = setup();
    void env.controller.refreshActiveCall("ch-1");
    await between(env);
    const before = env.fake.sent("getActiveChannelCall").length;
    await env.fake.answer("getActiveChannelCall", { call: call({ id: "stale" }) });
    expect(env.controller.activeCallForChannel("ch-1")?.id).not.toBe("stale");
    // A refresh that overlapped a change is repeated for every channel once nothing is busy.
    if (env.controller.callBusy) await env.fake.fail("createCall", new Error("no"));
    await settle();
    const again = env.fake.sent("getActiveChannelCall").length - before;
    if (pending) expect(again).toBeGreaterThan(0);
    else expect(again).toBe(0);
  });

  it("only the latest refresh of a channel applies, whatever order the answers come in", async () => {
    const env = setup({ channelIds: [] });
    await env.reconnect();
    // After a later reconnect the read in flight may have missed events: it is made again.
    await env.reconnect();
    expect(env.fake.sent("getActiveChannelCall")).toHaveLength(2);
    await env.fake.answer("getActiveChannelCall", { call: call({ id: "newer" }) }, 1);
    await env.fake.answer("getActiveChannelCall", { call: call({ id: "older" }) }, 0);
    expect(env.controller.activeCallForChannel("ch-1")?.id).toBe("newer");
  });

  it("answers a channel open from a read nothing has overtaken, in flight or done", async () => {
    const env = setup({ channelIds: [] });
    // The first authentication and the open channel's own read ask once between them.
    await env.reconnect();
    void env.controller.refreshActiveCall("ch-1");
    expect(env.fake.sent("getActiveChannelCall")).toHaveLength(1);
    await env.fake.answer("getActiveChannelCall", { call: null });
    void env.controller.refreshActiveCall("ch-1");
    expect(env.fake.sent("getActiveChannelCall")).toHaveLength(1);
    // Any call event may have changed it.
    env.hub.emit("callStarted", "ch-2", call({ channelId: "ch-2", id: "call-2" }));
    void env.controller.refreshActiveCall("ch-1");
    expect(env.fake.sent("getActiveChannelCall")).toHaveLength(2);
  });

  it("re-reads every known channel after a reconnect, six at a time", async () => {
    const channelIds = Array.from({ length: 8 }, (_, i) => `ch-${i + 1}`);
    const env = setup({ channelIds, selectedChannelId: "ch-selected" });
    env.hub.emit("callStarted", "ch-elsewhere", call({ channelId: "ch-elsewhere" }));
    await env.reconnect();
    const asked = () => env.fake.sent("getActiveChannelCall").map((r) => r.args.channelId);
    expect(asked()).toHaveLength(6);
    for (let i = 0; i < 5; i++) await env.fake.answer("getActiveChannelCall", { call: null });
    expect(asked()).toHaveLength(6);
    await env.fake.answer("getActiveChannelCall", { call: null });
    expect(new Set(asked())).toEqual(new Set([...channelIds, "ch-elsewhere", "ch-selected"]));
    expect(asked()).toHaveLength(10);
    expect(env.fake.open("getActiveChannelCall").length).toBeLessThanOrEqual(6);
  });

  it("a reconnect during an operation waits for the operation to finish", async () => {
    const env = setup();
    void env.controller.startCall("ch-1", "audio");
    await env.reconnect();
    expect(env.fake.sent("getActiveChannelCall")).toHaveLength(0);
    await env.fake.answer("createCall", { call: myCall(), authToken: MEETING_TOKEN });
    env.controller.markSdkJoined();
    await settle();
    expect(env.fake.sent("getActiveChannelCall").map((r) => r.args.channelId)).toEqual(["ch-1", "ch-2"]);
  });
});

import { afterEach, describe, expect, it, vi } from "vitest";
import { initMeeting, invalidMeetingTokenMessage, type MeetingDeps } from "./index";
import { parseRoomFrame } from "./protocol";
import { meetingSocketUrl } from "./roomSocket";
import type { MeetingSession } from "./session";
import { FakeEngine, fakeSockets, meetingToken } from "./testing";
import type { RoomLeftState } from "./types";

const sam = {
  peerId: "p-sam",
  userId: "u-sam",
  displayName: "Sam Okafor",
  media: { audio: true, video: true },
};
const lee = {
  peerId: "p-lee",
  userId: "u-lee",
  displayName: "Lee Park",
  media: { audio: true, video: false },
};

async function setup(
  options: { kind?: "audio" | "video"; token?: string; retryDelaysMs?: number[]; engine?: FakeEngine } = {},
) {
  const kind = options.kind ?? "video";
  const engine = options.engine ?? new FakeEngine();
  const sockets = fakeSockets();
  const token = options.token ?? meetingToken({ kind });
  const deps: MeetingDeps = {
    engine: async () => engine,
    socketFactory: sockets.factory,
    retryDelaysMs: options.retryDelaysMs,
  };
  const meeting = (await initMeeting(
    {
      authToken: token,
      defaults: { audio: true, video: kind === "video" },
      baseUrl: "http://chat.test:4288",
    },
    deps,
  )) as MeetingSession;
  const left: RoomLeftState[] = [];
  const joined = vi.fn();
  meeting.self.on("roomLeft", (e) => left.push(e.state));
  meeting.self.on("roomJoined", joined);
  const enterRoom = (peers: unknown[] = []) => {
    meeting.enter();
    const socket = sockets.last();
    socket.open();
    socket.receive({ type: "joined", peerId: "p-me", callId: "call-1", userId: "u-me", kind, peers });
    return socket;
  };
  return { meeting, engine, sockets, token, left, joined, enterRoom };
}

afterEach(() => {
  delete window.__quorvelMeetingStats;
});

describe("initMeeting", () => {
  it("captures the call's media but enters the room only when asked", async () => {
    const { meeting, engine, sockets } = await setup({ kind: "video" });
    expect(engine.started).toEqual({ audio: true, video: true });
    expect(meeting.self.roomJoined).toBe(false);
    expect(sockets.sockets).toHaveLength(0);
    expect(window.__quorvelMeetingStats).toBeTypeOf("function");
  });

  it("an audio call's token carries no video, whatever the defaults say", async () => {
    const engine = new FakeEngine();
    await initMeeting(
      { authToken: meetingToken({ kind: "audio" }), defaults: { audio: true, video: true } },
      { engine: async () => engine, socketFactory: fakeSockets().factory },
    );
    expect(engine.started).toEqual({ audio: true, video: false });
  });

  it("rejects with a message to show when the token names no call or the media cannot start", async () => {
    const engine = new FakeEngine();
    for (const token of ["not-a-token", meetingToken({ callId: "" })])
      await expect(
        initMeeting(
          { authToken: token, defaults: { audio: true, video: false } },
          { engine: async () => engine },
        ),
      ).rejects.toThrow(invalidMeetingTokenMessage);
    engine.startError = new Error("Permission denied");
    await expect(
      initMeeting(
        { authToken: meetingToken(), defaults: { audio: true, video: true } },
        { engine: async () => engine },
      ),
    ).rejects.toThrow("Permission denied");
    expect(engine.stopped).toBe(true);
    expect(window.__quorvelMeetingStats).toBeUndefined();
  });

  it("speaks to the chat service's room address", () => {
    expect(meetingSocketUrl("http://127.0.0.1:4288")).toBe("ws://127.0.0.1:4288/meeting/ws");
    expect(meetingSocketUrl("https://chat.example.com/")).toBe("wss://chat.example.com/meeting/ws");
  });
});

describe("in the room", () => {
  it("joins, offers to those already there, answers newcomers and relays both ways", async () => {
    const logged: unknown[][] = [];
    for (const level of ["log", "info", "warn", "error", "debug"] as const)
      vi.spyOn(console, level).mockImplementation((...args: unknown[]) => {
        logged.push(args);
      });
    const { meeting, engine, token, joined, enterRoom } = await setup();
    const socket = enterRoom([sam]);
    expect(socket.url).toBe("ws://chat.test:4288/meeting/ws");
    expect(socket.sent[0]).toEqual({
      type: "join",
      callId: "call-1",
      token,
      media: { audio: true, video: true },
    });
    expect(meeting.self.roomJoined).toBe(true);
    expect(joined).toHaveBeenCalledTimes(1);
    expect(engine.connect).toHaveBeenCalledWith("p-sam", true);

    socket.receive({ type: "peer-joined", peer: lee });
    expect(engine.connect).toHaveBeenLastCalledWith("p-lee", false);
    const offer = { description: { type: "offer", sdp: "v=0" } } as const;
    socket.receive({ type: "signal", from: "p-lee", data: offer });
    expect(engine.signal).toHaveBeenCalledWith("p-lee", offer);
    engine.events?.signal("p-lee", { candidate: null });
    expect(socket.sent.at(-1)).toEqual({ type: "signal", to: "p-lee", data: { candidate: null } });

    socket.receive({ type: "peer-media", peerId: "p-lee", media: { audio: false, video: false } });
    engine.events?.level("p-sam", 0.4);
    engine.events?.peerState("p-sam", "connected");
    const peers = meeting.getSnapshot().peers;
    expect(peers.find((p) => p.peerId === "p-lee")?.media.audio).toBe(false);
    expect(peers.find((p) => p.peerId === "p-sam")).toMatchObject({ level: 0.4, connection: "connected" });

    meeting.setMedia({ audio: false, video: true });
    expect(engine.media).toEqual({ audio: false, video: true });
    expect(socket.sent.at(-1)).toEqual({ type: "media", audio: false, video: true });

    socket.receive({ type: "peer-left", peerId: "p-sam" });
    expect(engine.disconnect).toHaveBeenCalledWith("p-sam");
    expect(meeting.getSnapshot().peers.map((p) => p.peerId)).toEqual(["p-lee"]);

    await meeting.leave();
    expect(logged.flat().some((arg) => JSON.stringify(arg ?? "").includes(token))).toBe(false);
    expect(JSON.stringify({ ...localStorage })).not.toContain(token);
  });

  it("leaving says so to the room, stops every track once and reports 'left'", async () => {
    const { meeting, engine, left, enterRoom } = await setup();
    const socket = enterRoom();
    await meeting.leave();
    await meeting.leave();
    expect(socket.sent.at(-1)).toEqual({ type: "leave" });
    expect(socket.closedWith).toBe(1000);
    expect(engine.stopped).toBe(true);
    expect(left).toEqual(["left"]);
    expect(meeting.self.roomJoined).toBe(false);
    expect(window.__quorvelMeetingStats).toBeUndefined();
    socket.receive({ type: "peer-joined", peer: lee });
    expect(engine.connect).not.toHaveBeenCalled();
  });

  it.each([
    ["room-ended", { frame: { type: "room-ended" } }, "ended", null],
    [
      "a refused token",
      { frame: { type: "error", code: "invalid-token", message: "Token expired" }, close: 4401 },
      "rejected",
      "Token expired",
    ],
    ["not a joined participant", { close: 4403 }, "rejected", null],
    ["a call that ended", { close: 4410 }, "ended", null],
    [
      "leaving the call in another window",
      { frame: { type: "error", code: "removed", message: "You are no longer in this call" }, close: 4409 },
      "kicked",
      "You are no longer in this call",
    ],
    ["a malformed join", { close: 4400 }, "failed", null],
  ] as const)("%s ends the meeting as %s", async (_label, event, state, error) => {
    const { meeting, engine, left, sockets } = await setup();
    meeting.enter();
    const socket = sockets.last();
    socket.open();
    if ("frame" in event) socket.receive(event.frame);
    if ("close" in event) socket.drop(event.close);
    expect(left).toEqual([state]);
    expect(engine.stopped).toBe(true);
    expect(meeting.getSnapshot()).toMatchObject({ phase: "left", leftState: state, error });
  });

  it("a lost socket is tried again with a fresh place in the room, then given up", async () => {
    vi.useFakeTimers();
    const { meeting, engine, left, joined, sockets, enterRoom } = await setup({ retryDelaysMs: [100, 200] });
    const first = enterRoom([sam]);
    first.drop(1006);
    expect(engine.disconnect).toHaveBeenCalledWith("p-sam");
    expect(meeting.getSnapshot()).toMatchObject({ phase: "reconnecting", peers: [] });
    vi.advanceTimersByTime(100);
    const second = sockets.last();
    expect(second).not.toBe(first);
    second.open();
    expect(second.sent[0]).toMatchObject({ type: "join", callId: "call-1" });
    second.receive({
      type: "joined",
      peerId: "p-me-2",
      callId: "call-1",
      userId: "u-me",
      kind: "video",
      peers: [sam],
    });
    expect(meeting.getSnapshot().phase).toBe("joined");
    expect(engine.connect).toHaveBeenLastCalledWith("p-sam", true);
    expect(joined).toHaveBeenCalledTimes(1);

    // Each loss starts the count again; once every wait is used up it is over.
    sockets.last().drop(1006);
    vi.advanceTimersByTime(100);
    sockets.last().drop(1006);
    vi.advanceTimersByTime(200);
    sockets.last().drop(1006);
    expect(left).toEqual(["disconnected"]);
    expect(engine.stopped).toBe(true);
    expect(sockets.sockets).toHaveLength(4);
  });

  it("a room never reached is 'failed', not 'disconnected'", async () => {
    const { meeting, left, sockets } = await setup({ retryDelaysMs: [] });
    meeting.enter();
    sockets.last().drop(1006);
    expect(left).toEqual(["failed"]);
  });
});

describe("room frames", () => {
  it("reads what the room sends and drops what it does not", () => {
    expect(parseRoomFrame(JSON.stringify({ type: "peer-left", peerId: "p" }))).toEqual({
      type: "peer-left",
      peerId: "p",
    });
    const candidate = {
      candidate: "candidate:1 1 udp 1 127.0.0.1 9 typ host",
      sdpMid: "0",
      sdpMLineIndex: 0,
    };
    expect(parseRoomFrame(JSON.stringify({ type: "signal", from: "p", data: { candidate } }))).toEqual({
      type: "signal",
      from: "p",
      data: { candidate },
    });
    for (const bad of [
      "nope",
      "[]",
      JSON.stringify({ type: "signal", from: "p", data: { description: { type: "pranswer", sdp: "" } } }),
      JSON.stringify({ type: "joined", peerId: "p", callId: "c", userId: "u", peers: [{ peerId: "x" }] }),
      JSON.stringify({ type: "peer-media", peerId: "p", media: { audio: "yes", video: false } }),
      JSON.stringify({ type: "surprise" }),
    ])
      expect(parseRoomFrame(bad)).toBeNull();
  });
});

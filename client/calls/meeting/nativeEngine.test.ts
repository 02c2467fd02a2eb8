import type { MeetingHostEvent } from "@client/core/host/meeting";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { MediaEngineEvents } from "./engine";
import { type MeetingHost, NativeMediaEngine, nativeEngineAvailable } from "./nativeEngine";

// The shell's side as the engine sees it: commands recorded, events pushed by the test.
function fakeHost() {
  let push: ((event: MeetingHostEvent) => void) | null = null;
  const unsubscribe = vi.fn(() => {
    push = null;
  });
  const host = {
    subscribe: vi.fn(async (onEvent: (event: MeetingHostEvent) => void) => {
      push = onEvent;
      return unsubscribe;
    }),
    start: vi.fn(async (media: { audio: boolean; video: boolean }) => ({ audio: true, video: media.video })),
    connect: vi.fn(async () => {}),
    signal: vi.fn(async () => {}),
    disconnect: vi.fn(async () => {}),
    setMedia: vi.fn(async () => {}),
    devices: vi.fn(async () => [{ deviceId: "videoinput:Cam", label: "Cam", kind: "videoinput" as const }]),
    useDevice: vi.fn(async () => {}),
    stats: vi.fn(async () => [
      { peerId: "p1", audioBytesReceived: 10, videoBytesReceived: 20, bytesSent: 30 },
    ]),
    stop: vi.fn(async () => {}),
    placeVideo: vi.fn(async () => {}),
    removeVideo: vi.fn(async () => {}),
  } satisfies MeetingHost;
  return { host, unsubscribe, emit: (event: MeetingHostEvent) => push?.(event) };
}

function recorder(): MediaEngineEvents & { log: unknown[] } {
  const log: unknown[] = [];
  return {
    log,
    signal: (peerId, data) => log.push(["signal", peerId, data]),
    peerState: (peerId, state) => log.push(["state", peerId, state]),
    level: (who, level) => log.push(["level", who, level]),
  };
}

describe("NativeMediaEngine", () => {
  afterEach(() => {
    document.body.innerHTML = "";
  });

  it("subscribes before starting and relays signalling both ways", async () => {
    const { host, emit } = fakeHost();
    const events = recorder();
    const engine = new NativeMediaEngine(host);
    await engine.start({ audio: true, video: true }, events);
    expect(host.subscribe.mock.invocationCallOrder[0]).toBeLessThan(host.start.mock.invocationCallOrder[0]);
    expect(host.start).toHaveBeenCalledWith({ audio: true, video: true });

    await engine.connect("p1", true);
    expect(host.connect).toHaveBeenCalledWith("p1", true);
    const offer = { description: { type: "offer" as const, sdp: "v=0\r\n" } };
    emit({ type: "signal", peerId: "p1", data: offer });
    emit({ type: "state", peerId: "p1", state: "connected" });
    emit({ type: "level", who: "p1", level: 0.4 });
    expect(events.log).toEqual([
      ["signal", "p1", offer],
      ["state", "p1", "connected"],
      ["level", "p1", 0.4],
    ]);
    const candidate = {
      candidate: { candidate: "candidate:1 1 UDP 1 127.0.0.1 5000 typ host", sdpMid: "0", sdpMLineIndex: 0 },
    };
    await engine.signal("p1", candidate);
    expect(host.signal).toHaveBeenCalledWith("p1", candidate);
    expect(await engine.stats()).toEqual([
      { peerId: "p1", audioBytesReceived: 10, videoBytesReceived: 20, bytesSent: 30 },
    ]);
  });

  it("tells which own media have a device behind them, and a chosen device brings one back", async () => {
    const { host } = fakeHost();
    host.start.mockResolvedValueOnce({ audio: true, video: false });
    const engine = new NativeMediaEngine(host);
    await engine.start({ audio: true, video: true }, recorder());
    expect(engine.captured()).toEqual({ audio: true, video: false });
    await engine.useDevice("videoinput", "videoinput:Cam");
    expect(host.useDevice).toHaveBeenCalledWith("videoinput", "videoinput:Cam");
    expect(engine.captured()).toEqual({ audio: true, video: true });
  });

  it("has the shell draw each view where its tile is, and take it away with the tile", async () => {
    const { host } = fakeHost();
    const engine = new NativeMediaEngine(host);
    await engine.start({ audio: true, video: true }, recorder());
    const tile = document.createElement("div");
    document.body.append(tile);
    tile.getBoundingClientRect = () =>
      ({ x: 10, y: 20, left: 10, top: 20, width: 320, height: 180 }) as DOMRect;
    const detach = engine.attachVideo("p1", tile);
    const preview = document.createElement("div");
    document.body.append(preview);
    engine.attachVideo("self", preview);

    expect(host.placeVideo).toHaveBeenCalledTimes(2);
    const [[view, placement], [ownView, own]] = host.placeVideo.mock.calls as unknown as [
      string,
      Record<string, unknown>,
    ][];
    expect(placement).toMatchObject({ who: "p1", x: 10, y: 20, width: 320, height: 180, mirror: false });
    expect(own).toMatchObject({ who: "self", mirror: true });
    // Each view is its own, also for the same participant.
    expect(ownView).not.toBe(view);
    // The page's tile holds nothing: the shell draws over it.
    expect(tile.children).toHaveLength(0);

    detach();
    detach();
    expect(host.removeVideo).toHaveBeenCalledTimes(1);
    expect(host.removeVideo).toHaveBeenCalledWith(view);
  });

  it("stop ends the plug-in's media once, and nothing reported afterwards reaches the meeting", async () => {
    const { host, emit, unsubscribe } = fakeHost();
    const events = recorder();
    const engine = new NativeMediaEngine(host);
    await engine.start({ audio: true, video: false }, events);
    const own = document.createElement("div");
    engine.attachVideo("p1", own);
    engine.stop();
    engine.stop();
    expect(host.stop).toHaveBeenCalledTimes(1);
    expect(unsubscribe).toHaveBeenCalledTimes(1);
    emit({ type: "state", peerId: "p1", state: "failed" });
    expect(events.log).toEqual([]);
    // Its views go with it.
    expect(host.removeVideo).toHaveBeenCalledTimes(1);
    // A stopped engine neither asks for statistics nor sends mute or leave commands.
    expect(await engine.stats()).toEqual([]);
    engine.setMedia({ audio: false, video: false });
    engine.disconnect("p1");
    expect(host.stats).not.toHaveBeenCalled();
    expect(host.setMedia).not.toHaveBeenCalled();
    expect(host.disconnect).not.toHaveBeenCalled();
  });

  it("a start the shell refuses rejects with its text and leaves nothing subscribed", async () => {
    const { host, unsubscribe } = fakeHost();
    host.start.mockRejectedValueOnce("the microphone or camera could not be started");
    const engine = new NativeMediaEngine(host);
    await expect(engine.start({ audio: true, video: true }, recorder())).rejects.toThrow(
      "the microphone or camera could not be started",
    );
    expect(unsubscribe).toHaveBeenCalledTimes(1);
    engine.stop();
    expect(host.stop).not.toHaveBeenCalled();
  });

  it("is offered only inside a shell whose meeting commands answer", async () => {
    const { resetMeetingAvailability } = await import("@client/core/host/meeting");
    resetMeetingAvailability();
    expect(await nativeEngineAvailable()).toBe(false);

    const invoke = vi.fn(async (cmd: string) => {
      if (cmd === "plugin:meeting|stats") return [];
      throw `Unknown command: ${cmd}`;
    });
    const bridge = {
      invoke,
      transformCallback: () => 1,
      unregisterCallback: () => {},
      convertFileSrc: String,
    };
    Object.defineProperty(window, "__QUORVEL_HOST__", { value: bridge, configurable: true });
    try {
      resetMeetingAvailability();
      expect(await nativeEngineAvailable()).toBe(true);
      invoke.mockImplementation(async (cmd: string) => {
        throw `Unknown command: ${cmd}`;
      });
      resetMeetingAvailability();
      expect(await nativeEngineAvailable()).toBe(false);
    } finally {
      delete (window as { __QUORVEL_HOST__?: unknown }).__QUORVEL_HOST__;
      resetMeetingAvailability();
    }
  });
});

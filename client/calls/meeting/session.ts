// One meeting: the room socket, the media engine and what the meeting's UI shows.
import type { Store } from "@client/core/store";
import type { MediaDevice, MediaEngine, MediaEngineEvents, PeerStats, SignalData } from "./engine";
import { dispatchRoomFrame, RoomClose, type RoomPeer } from "./protocol";
import { RoomSocket, type RoomSocketFactory } from "./roomSocket";
import type { Meeting, MeetingMedia, MeetingSelf, RoomLeftState } from "./types";

export type MeetingPhase = "setup" | "joining" | "joined" | "reconnecting" | "left";
export type PeerConnection = "connecting" | "connected" | "failed";

export interface PeerView extends RoomPeer {
  connection: PeerConnection;
  /** 0..1, for the speaking indicator. */
  level: number;
}

export interface MeetingSnapshot {
  phase: MeetingPhase;
  leftState: RoomLeftState | null;
  /** Why the room refused or dropped us, as the room said it. */
  error: string | null;
  callKind: "audio" | "video";
  /** The own name as the room knows it (empty until joined). */
  selfName: string;
  media: MeetingMedia;
  /** Which of the own media have a device behind them. */
  captured: MeetingMedia;
  selfLevel: number;
  peers: PeerView[];
}

export interface MeetingSessionOptions {
  engine: MediaEngine;
  socketFactory: RoomSocketFactory;
  url: string;
  callId: string;
  /** The participant token; it stays in this object and the join frame, nowhere else. */
  token: string;
  callKind: "audio" | "video";
  defaults: MeetingMedia;
  /** Waits before each new attempt after the socket was lost; then the meeting gives up. */
  retryDelaysMs?: number[];
}

declare global {
  interface Window {
    /** Journeys read the engine's counters while a meeting runs (not part of the UI). */
    __quorvelMeetingStats?: () => Promise<PeerStats[]>;
  }
}

const defaultRetryDelaysMs = [1000, 2000, 4000];
// Level changes smaller than this are not worth a render.
const levelStep = 0.03;

function closeState(code: number): RoomLeftState | null {
  switch (code) {
    case RoomClose.tokenRefused:
    case RoomClose.notJoined:
      return "rejected";
    case RoomClose.callEnded:
      return "ended";
    case RoomClose.removed:
      return "kicked";
    case RoomClose.malformed:
      return "failed";
    default:
      return null;
  }
}

export class MeetingSession implements Meeting, Store<MeetingSnapshot> {
  readonly self: MeetingSelf;
  private snapshotValue: MeetingSnapshot;
  private readonly listeners = new Set<() => void>();
  private readonly joinedListeners = new Set<() => void>();
  private readonly leftListeners = new Set<(e: { state: RoomLeftState }) => void>();
  private socket: RoomSocket | null = null;
  private roomJoined = false;
  private retry = 0;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private lastError: string | null = null;
  private readonly statsHook = () => this.options.engine.stats();

  constructor(private readonly options: MeetingSessionOptions) {
    const session = this;
    this.self = {
      get roomJoined() {
        return session.roomJoined;
      },
      on: ((event: "roomJoined" | "roomLeft", listener: (e: { state: RoomLeftState }) => void) => {
        const set = event === "roomJoined" ? session.joinedListeners : session.leftListeners;
        set.add(listener);
        return () => {
          set.delete(listener);
        };
      }) as MeetingSelf["on"],
    };
    const video = options.callKind === "video" && options.defaults.video;
    this.snapshotValue = {
      phase: "setup",
      leftState: null,
      error: null,
      callKind: options.callKind,
      selfName: "",
      media: { audio: options.defaults.audio, video },
      captured: { audio: true, video: options.callKind === "video" },
      selfLevel: 0,
      peers: [],
    };
  }

  get engine(): MediaEngine {
    return this.options.engine;
  }

  getSnapshot = (): MeetingSnapshot => this.snapshotValue;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  /** Captures the own media (the permission prompt comes here). */
  async prepare(): Promise<void> {
    const events: MediaEngineEvents = {
      signal: (peerId, data) => this.relay(peerId, data),
      peerState: (peerId, state) => {
        if (state === "closed") return;
        this.updatePeer(peerId, { connection: state });
      },
      level: (who, level) => this.setLevel(who, level),
    };
    const { engine, callKind } = this.options;
    await engine.start({ audio: true, video: callKind === "video" }, events);
    const { media } = this.snapshotValue;
    if (!media.audio || (callKind === "video" && !media.video)) engine.setMedia(media);
    this.readCaptured();
    if (typeof window !== "undefined") window.__quorvelMeetingStats = this.statsHook;
  }

  /** Enters the room (once; the setup screen calls it on "Join"). */
  enter(): void {
    if (this.snapshotValue.phase !== "setup") return;
    this.update({ phase: "joining" });
    this.connect();
  }

  setMedia(media: MeetingMedia): void {
    if (this.snapshotValue.phase === "left") return;
    const next = { audio: media.audio, video: this.options.callKind === "video" && media.video };
    this.options.engine.setMedia(next);
    this.update({ media: next });
    this.socket?.send({ type: "media", ...next });
  }

  /** Another microphone, camera or speaker; the connections keep going. */
  async chooseDevice(kind: MediaDevice["kind"], deviceId: string): Promise<void> {
    // biome-ignore lint/correctness/useHookAtTopLevel: an engine method, not a React hook.
    await this.options.engine.useDevice(kind, deviceId);
    this.readCaptured();
  }

  private readCaptured(): void {
    const { engine, callKind } = this.options;
    const captured = engine.captured?.() ?? { audio: true, video: callKind === "video" };
    const current = this.snapshotValue.captured;
    if (captured.audio !== current.audio || captured.video !== current.video) this.update({ captured });
  }

  async leave(): Promise<void> {
    if (this.snapshotValue.phase === "left") return;
    this.socket?.send({ type: "leave" });
    this.finish("left");
  }

  private connect(): void {
    const { url, socketFactory, callId, token } = this.options;
    this.socket = new RoomSocket(
      url,
      socketFactory,
      { type: "join", callId, token, media: this.snapshotValue.media },
      {
        frame: (frame) =>
          dispatchRoomFrame(frame, {
            joined: (f) => this.onJoined(f.peers, f.displayName),
            "peer-joined": (f) => this.onPeerJoined(f.peer),
            "peer-left": (f) => this.onPeerLeft(f.peerId),
            "peer-media": (f) => this.updatePeer(f.peerId, { media: f.media }),
            signal: (f) => {
              this.options.engine.signal(f.from, f.data).catch((error: unknown) => {
                console.warn("[Meeting] signal from a peer failed:", error);
              });
            },
            "room-ended": () => this.finish("ended"),
            error: (f) => {
              this.lastError = f.message || f.code;
              console.warn("[Meeting] room error:", f.code, f.message);
            },
          }),
        closed: (code) => this.onClosed(code),
      },
    );
  }

  private onJoined(peers: RoomPeer[], selfName: string): void {
    this.retry = 0;
    this.lastError = null;
    this.update({
      phase: "joined",
      error: null,
      selfName,
      peers: peers.map((p) => ({ ...p, connection: "connecting", level: 0 })),
    });
    // The newcomer offers to everyone already there.
    for (const peer of peers) this.connectPeer(peer.peerId, true);
    if (!this.roomJoined) {
      this.roomJoined = true;
      for (const listener of [...this.joinedListeners]) listener();
    }
  }

  private onPeerJoined(peer: RoomPeer): void {
    const others = this.snapshotValue.peers.filter((p) => p.peerId !== peer.peerId);
    this.update({ peers: [...others, { ...peer, connection: "connecting", level: 0 }] });
    this.connectPeer(peer.peerId, false);
  }

  private onPeerLeft(peerId: string): void {
    this.options.engine.disconnect(peerId);
    this.update({ peers: this.snapshotValue.peers.filter((p) => p.peerId !== peerId) });
  }

  private connectPeer(peerId: string, initiator: boolean): void {
    this.options.engine.connect(peerId, initiator).catch((error: unknown) => {
      console.warn("[Meeting] connecting to a peer failed:", error);
      this.updatePeer(peerId, { connection: "failed" });
    });
  }

  private relay(peerId: string, data: SignalData): void {
    this.socket?.send({ type: "signal", to: peerId, data });
  }

  private onClosed(code: number): void {
    this.socket = null;
    if (this.snapshotValue.phase === "left") return;
    const state = closeState(code);
    if (state) {
      this.finish(
        state,
        state === "rejected" || state === "failed" || state === "kicked" ? this.lastError : null,
      );
      return;
    }
    // Lost: the peers' connections went with our place in the room; try again a few times.
    for (const peer of this.snapshotValue.peers) this.options.engine.disconnect(peer.peerId);
    const delays = this.options.retryDelaysMs ?? defaultRetryDelaysMs;
    if (this.retry >= delays.length) {
      this.finish(this.roomJoined ? "disconnected" : "failed", "The connection to the call was lost");
      return;
    }
    this.update({ phase: "reconnecting", peers: [] });
    this.retryTimer = setTimeout(
      () => {
        this.retryTimer = null;
        if (this.snapshotValue.phase === "reconnecting") this.connect();
      },
      delays[this.retry++],
    );
  }

  private finish(state: RoomLeftState, error: string | null = null): void {
    if (this.snapshotValue.phase === "left") return;
    if (this.retryTimer) clearTimeout(this.retryTimer);
    this.retryTimer = null;
    this.socket?.close();
    this.socket = null;
    this.roomJoined = false;
    this.options.engine.stop();
    if (typeof window !== "undefined" && window.__quorvelMeetingStats === this.statsHook)
      delete window.__quorvelMeetingStats;
    this.update({ phase: "left", leftState: state, error, peers: [], selfLevel: 0 });
    for (const listener of [...this.leftListeners]) listener({ state });
  }

  private setLevel(who: string, level: number): void {
    const snap = this.snapshotValue;
    if (who === "self") {
      if (Math.abs(snap.selfLevel - level) >= levelStep || (level === 0 && snap.selfLevel !== 0))
        this.update({ selfLevel: level });
      return;
    }
    const peer = snap.peers.find((p) => p.peerId === who);
    if (peer && (Math.abs(peer.level - level) >= levelStep || (level === 0 && peer.level !== 0)))
      this.updatePeer(who, { level });
  }

  private updatePeer(peerId: string, change: Partial<PeerView>): void {
    const peers = this.snapshotValue.peers;
    if (!peers.some((p) => p.peerId === peerId)) return;
    this.update({ peers: peers.map((p) => (p.peerId === peerId ? { ...p, ...change } : p)) });
  }

  private update(change: Partial<MeetingSnapshot>): void {
    this.snapshotValue = { ...this.snapshotValue, ...change };
    for (const listener of [...this.listeners]) listener();
  }
}

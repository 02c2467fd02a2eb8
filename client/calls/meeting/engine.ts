import type { MeetingMedia } from "./types";

/** What one peer sends another through the room service to set up the connection. */
export type SignalData =
  | { description: { type: "offer" | "answer"; sdp: string } }
  | { candidate: { candidate: string; sdpMid: string | null; sdpMLineIndex: number | null } | null };

export interface PeerStats {
  peerId: string;
  audioBytesReceived: number;
  videoBytesReceived: number;
  bytesSent: number;
}

export interface MediaDevice {
  deviceId: string;
  label: string;
  kind: "audioinput" | "videoinput" | "audiooutput";
}

export interface MediaEngineEvents {
  /** Data to relay to that peer. */
  signal(peerId: string, data: SignalData): void;
  peerState(peerId: string, state: "connecting" | "connected" | "failed" | "closed"): void;
  /** Speaking indicator: `who` is a peer id or "self"; level is 0..1. */
  level(who: string, level: number): void;
}

/**
 * The media half of a meeting: captures the own media and runs one connection per peer.
 * The browser's WebRTC and the shell's native plug-in both implement it; signalling stays
 * in the meeting layer.
 */
export interface MediaEngine {
  readonly name: "webrtc" | "native";
  /**
   * Asks for media permission and captures. `media.video` also says whether the call carries
   * video at all (one audio m-line always, one video m-line for video calls); mute and camera-off
   * come later through `setMedia`. A device that cannot be opened leaves its track out (the
   * m-line stays, receive only) rather than failing the meeting.
   */
  start(media: MeetingMedia, events: MediaEngineEvents): Promise<void>;
  /** The initiator sends the offer. */
  connect(peerId: string, initiator: boolean): Promise<void>;
  signal(peerId: string, data: SignalData): Promise<void>;
  disconnect(peerId: string): void;
  /** Mute / camera on-off: the tracks are disabled, the m-lines stay. */
  setMedia(media: MeetingMedia): void;
  devices(): Promise<MediaDevice[]>;
  /** Another microphone or camera, or the speaker the others' voices play on ("audiooutput"). */
  useDevice(kind: MediaDevice["kind"], deviceId: string): Promise<void>;
  /**
   * Shows that participant's video (or the own preview for "self") inside the element;
   * returns the detach function. Remote audio plays without an element from the caller
   * (browser: an audio element per peer; native: the plug-in plays it).
   */
  attachVideo(who: string, element: HTMLElement): () => void;
  stats(): Promise<PeerStats[]>;
  /** Which of the own media have a device behind them (optional; absent: all that started). */
  captured?(): MeetingMedia;
  /** Every track and pipeline ends. */
  stop(): void;
}

/**
 * What `./nativeEngine.ts` exports. The meeting layer loads that module lazily, only when it
 * exists, and uses its engine when `nativeEngineAvailable()` says the shell offers the meeting
 * commands; otherwise the page's WebRTC runs.
 */
export interface NativeEngineModule {
  nativeEngineAvailable(): boolean | Promise<boolean>;
  createNativeEngine(): MediaEngine;
}

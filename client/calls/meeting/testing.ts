// Fakes for the meeting layer's tests: a room socket the test plays the service on, and an
// engine that records what the meeting asked of it.
import { vi } from "vitest";
import type { MediaEngine, MediaEngineEvents, PeerStats } from "./engine";
import type { RoomClientFrame, RoomServerFrame } from "./protocol";
import type { RoomSocketFactory, RoomSocketLike } from "./roomSocket";
import type { MeetingMedia } from "./types";

export class FakeRoomSocket implements RoomSocketLike {
  readyState = 0;
  onopen: ((event: Event) => void) | null = null;
  onmessage: ((event: MessageEvent) => void) | null = null;
  onclose: ((event: CloseEvent) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  readonly sent: RoomClientFrame[] = [];
  closedWith: number | null = null;

  constructor(readonly url: string) {}

  send(data: string): void {
    this.sent.push(JSON.parse(data) as RoomClientFrame);
  }
  close(code = 1000): void {
    this.closedWith = code;
    this.readyState = 3;
  }
  open(): void {
    this.readyState = 1;
    this.onopen?.(new Event("open"));
  }
  receive(frame: RoomServerFrame | Record<string, unknown>): void {
    this.onmessage?.(new MessageEvent("message", { data: JSON.stringify(frame) }));
  }
  /** The service closes the socket (or it is lost, 1006). */
  drop(code: number): void {
    this.readyState = 3;
    this.onclose?.({ code } as CloseEvent);
  }
}

export function fakeSockets() {
  const sockets: FakeRoomSocket[] = [];
  const factory: RoomSocketFactory = (url) => {
    const socket = new FakeRoomSocket(url);
    sockets.push(socket);
    return socket;
  };
  return { sockets, factory, last: () => sockets[sockets.length - 1] };
}

export class FakeEngine implements MediaEngine {
  readonly name = "webrtc" as const;
  events: MediaEngineEvents | null = null;
  started: MeetingMedia | null = null;
  media: MeetingMedia | null = null;
  stopped = false;
  startError: Error | null = null;
  /** What `captured` reports; by default everything started. */
  capturedMedia: MeetingMedia | null = null;
  readonly connect = vi.fn(async (_peerId: string, _initiator: boolean) => {});
  readonly signal = vi.fn(async () => {});
  readonly disconnect = vi.fn((_peerId: string) => {});
  readonly useDevice = vi.fn(async () => {});
  readonly attachVideo = vi.fn((_who: string, _element: HTMLElement) => () => {});
  readonly stats = vi.fn(async (): Promise<PeerStats[]> => []);

  async start(media: MeetingMedia, events: MediaEngineEvents): Promise<void> {
    if (this.startError) throw this.startError;
    this.started = media;
    this.events = events;
  }
  setMedia(media: MeetingMedia): void {
    this.media = media;
  }
  async devices() {
    return [
      { deviceId: "mic-1", label: "Desk microphone", kind: "audioinput" as const },
      { deviceId: "cam-1", label: "Desk camera", kind: "videoinput" as const },
      { deviceId: "spk-1", label: "Headset", kind: "audiooutput" as const },
    ];
  }
  captured(): MeetingMedia {
    return this.capturedMedia ?? this.started ?? { audio: false, video: false };
  }
  stop(): void {
    this.stopped = true;
  }
}

function base64Url(text: string): string {
  return btoa(text).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

/** A participant token as the chat service hands it out (the signature is not read here). */
export function meetingToken(
  claims: { callId?: string; kind?: "audio" | "video"; sub?: string } = {},
): string {
  const payload = {
    sub: "u-sam",
    callId: "call-1",
    channelId: "ch-1",
    kind: "video",
    exp: 4_000_000_000,
    ...claims,
  };
  return `${base64Url(JSON.stringify({ alg: "HS256", typ: "JWT" }))}.${base64Url(JSON.stringify(payload))}.c2ln`;
}

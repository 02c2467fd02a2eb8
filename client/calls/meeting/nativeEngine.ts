// The shell's media engine: WebKitGTK has no WebRTC, so the shell's meeting plug-in
// (GStreamer's webrtcbin) captures, connects and plays, and this engine drives it over the
// bridge. The shell also draws the video, over the page at each tile's rectangle, which the
// page reports and follows: the page never touches a pixel.
import * as host from "@client/core/host/meeting";
import type { MediaDevice, MediaEngine, MediaEngineEvents, PeerStats, SignalData } from "./engine";
import type { MeetingMedia } from "./types";
import { followPlacement } from "./videoPlacement";

/** The bridge commands the engine uses; tests hand in a fake. */
export interface MeetingHost {
  subscribe(onEvent: (event: host.MeetingHostEvent) => void): Promise<() => void>;
  /** Yields which of the own media have a device behind them. */
  start(media: MeetingMedia): Promise<MeetingMedia>;
  connect(peerId: string, initiator: boolean): Promise<void>;
  signal(peerId: string, data: SignalData): Promise<void>;
  disconnect(peerId: string): Promise<void>;
  setMedia(media: MeetingMedia): Promise<void>;
  devices(): Promise<MediaDevice[]>;
  useDevice(kind: MediaDevice["kind"], deviceId: string): Promise<void>;
  stats(): Promise<PeerStats[]>;
  stop(): Promise<void>;
  placeVideo(view: string, placement: host.HostVideoPlacement): Promise<void>;
  removeVideo(view: string): Promise<void>;
}

const shellHost: MeetingHost = {
  subscribe: host.subscribeMeeting,
  start: host.startMeetingMedia,
  connect: host.connectMeetingPeer,
  signal: host.signalMeetingPeer,
  disconnect: host.disconnectMeetingPeer,
  setMedia: host.setMeetingMedia,
  devices: host.meetingDevices,
  useDevice: host.useMeetingDevice,
  stats: host.meetingStats,
  stop: host.stopMeetingMedia,
  placeVideo: host.placeMeetingVideo,
  removeVideo: host.removeMeetingVideo,
};

const logFailure = (what: string) => (error: unknown) =>
  console.warn(`[NativeEngine] ${what} failed:`, error);

let viewCount = 0;

export class NativeMediaEngine implements MediaEngine {
  readonly name = "native" as const;
  private events: MediaEngineEvents | null = null;
  private unsubscribe: (() => void) | null = null;
  private running = false;
  private capturedMedia: MeetingMedia = { audio: true, video: true };
  /** The detach of every attached view, so that stopping takes their video away. */
  private readonly views = new Set<() => void>();

  constructor(private readonly host: MeetingHost = shellHost) {}

  async start(media: MeetingMedia, events: MediaEngineEvents): Promise<void> {
    this.events = events;
    // Subscribed first: the plug-in reports on the channel from its first moment.
    this.unsubscribe = await this.host.subscribe((event) => this.receive(event));
    try {
      const captured = await this.host.start(media);
      this.capturedMedia = { audio: captured.audio, video: media.video && captured.video };
    } catch (error) {
      this.release();
      throw new Error(typeof error === "string" ? error : "The microphone or camera could not be started");
    }
    this.running = true;
  }

  connect(peerId: string, initiator: boolean): Promise<void> {
    return this.host.connect(peerId, initiator);
  }

  signal(peerId: string, data: SignalData): Promise<void> {
    return this.host.signal(peerId, data);
  }

  disconnect(peerId: string): void {
    if (this.running) this.host.disconnect(peerId).catch(logFailure("disconnect"));
  }

  setMedia(media: MeetingMedia): void {
    if (this.running) this.host.setMedia(media).catch(logFailure("set_media"));
  }

  devices(): Promise<MediaDevice[]> {
    return this.host.devices();
  }

  async useDevice(kind: MediaDevice["kind"], deviceId: string): Promise<void> {
    await this.host.useDevice(kind, deviceId);
    if (kind !== "audiooutput")
      this.capturedMedia = { ...this.capturedMedia, [kind === "audioinput" ? "audio" : "video"]: true };
  }

  captured(): MeetingMedia {
    return this.capturedMedia;
  }

  attachVideo(who: string, element: HTMLElement): () => void {
    const view = `v${++viewCount}`;
    const stopFollowing = followPlacement(element, who, (placement) => {
      this.host.placeVideo(view, placement).catch(logFailure("place_video"));
    });
    const detach = () => {
      if (!this.views.delete(detach)) return;
      stopFollowing();
      this.host.removeVideo(view).catch(logFailure("remove_video"));
    };
    this.views.add(detach);
    return detach;
  }

  async stats(): Promise<PeerStats[]> {
    return this.running ? this.host.stats() : [];
  }

  stop(): void {
    const wasRunning = this.running;
    this.release();
    if (wasRunning) this.host.stop().catch(logFailure("stop"));
  }

  private release(): void {
    this.running = false;
    this.unsubscribe?.();
    this.unsubscribe = null;
    this.events = null;
    for (const detach of [...this.views]) detach();
  }

  private receive(event: host.MeetingHostEvent): void {
    const events = this.events;
    if (!events) return;
    switch (event.type) {
      case "signal":
        events.signal(event.peerId, event.data);
        break;
      case "state":
        events.peerState(event.peerId, event.state);
        break;
      case "level":
        events.level(event.who, event.level);
        break;
      default: {
        const unknown: never = event;
        console.warn("[NativeEngine] unknown event from the shell:", unknown);
      }
    }
  }
}

/** Whether the shell offers its meeting commands (a browser never does). */
export function nativeEngineAvailable(): Promise<boolean> {
  return host.meetingCommandsAvailable();
}

export function createNativeEngine(): MediaEngine {
  return new NativeMediaEngine();
}

// The shell's media engine: WebKitGTK has no WebRTC, so the shell's meeting plug-in
// (GStreamer's webrtcbin) captures, connects and plays, and this engine drives it over the
// bridge. Video comes back as small JPEG frames a few times a second, drawn into the tiles.
import * as host from "@client/core/host/meeting";
import type { MediaDevice, MediaEngine, MediaEngineEvents, PeerStats, SignalData } from "./engine";
import type { MeetingMedia } from "./types";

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
  useDevice(kind: "audioinput" | "videoinput", deviceId: string): Promise<void>;
  stats(): Promise<PeerStats[]>;
  stop(): Promise<void>;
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
};

const logFailure = (what: string) => (error: unknown) =>
  console.warn(`[NativeEngine] ${what} failed:`, error);

/** Where one participant's frames are drawn: an image or a canvas. */
type View = HTMLImageElement | HTMLCanvasElement;

function drawInto(view: View, url: string): void {
  if (view instanceof HTMLImageElement) {
    view.src = url;
    return;
  }
  const image = new Image();
  image.onload = () => {
    const context = view.getContext("2d");
    if (!context) return;
    if (view.width !== image.naturalWidth || view.height !== image.naturalHeight) {
      view.width = image.naturalWidth;
      view.height = image.naturalHeight;
    }
    context.drawImage(image, 0, 0);
  };
  image.src = url;
}

export class NativeMediaEngine implements MediaEngine {
  readonly name = "native" as const;
  private events: MediaEngineEvents | null = null;
  private unsubscribe: (() => void) | null = null;
  private running = false;
  private capturedMedia: MeetingMedia = { audio: true, video: true };
  private readonly views = new Map<string, Set<View>>();
  /** The latest frame of each participant, so a tile attached later shows it at once. */
  private readonly frames = new Map<string, string>();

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
    this.frames.delete(peerId);
    if (this.running) this.host.disconnect(peerId).catch(logFailure("disconnect"));
  }

  setMedia(media: MeetingMedia): void {
    if (this.running) this.host.setMedia(media).catch(logFailure("set_media"));
  }

  devices(): Promise<MediaDevice[]> {
    return this.host.devices();
  }

  async useDevice(kind: "audioinput" | "videoinput", deviceId: string): Promise<void> {
    await this.host.useDevice(kind, deviceId);
    this.capturedMedia = { ...this.capturedMedia, [kind === "audioinput" ? "audio" : "video"]: true };
  }

  captured(): MeetingMedia {
    return this.capturedMedia;
  }

  attachVideo(who: string, element: HTMLElement): () => void {
    // A container gets an image of its own; an image or canvas is drawn into directly.
    const own = !(element instanceof HTMLImageElement || element instanceof HTMLCanvasElement);
    let view: View;
    if (own) {
      const image = document.createElement("img");
      image.alt = "";
      image.className =
        who === "self" ? "h-full w-full object-cover -scale-x-100" : "h-full w-full object-cover";
      element.appendChild(image);
      view = image;
    } else {
      view = element as View;
    }
    let set = this.views.get(who);
    if (!set) {
      set = new Set();
      this.views.set(who, set);
    }
    set.add(view);
    const latest = this.frames.get(who);
    if (latest) drawInto(view, latest);
    return () => {
      this.views.get(who)?.delete(view);
      if (own) view.remove();
    };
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
    this.frames.clear();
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
        if (event.state === "closed") this.frames.delete(event.peerId);
        break;
      case "level":
        events.level(event.who, event.level);
        break;
      case "frame": {
        const url = `data:${event.mime};base64,${event.data}`;
        this.frames.set(event.who, url);
        for (const view of this.views.get(event.who) ?? []) drawInto(view, url);
        break;
      }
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

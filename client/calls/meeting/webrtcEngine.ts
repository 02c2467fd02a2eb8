// The page's own media engine: one RTCPeerConnection per peer (a mesh), Opus audio and, in video
// calls, VP8 video; trickle ICE with host candidates. Mute and camera-off disable the tracks and
// keep the m-lines; a device change replaces the track without a new negotiation.
import type { MediaDevice, MediaEngine, MediaEngineEvents, PeerStats, SignalData } from "./engine";
import type { MeetingMedia } from "./types";

const audioConstraints: MediaTrackConstraints = {
  echoCancellation: true,
  noiseSuppression: true,
  autoGainControl: true,
};
const videoConstraints: MediaTrackConstraints = {
  width: { ideal: 640 },
  height: { ideal: 360 },
  frameRate: { ideal: 30 },
};
const meterIntervalMs = 120;
// A connection that fails (a network change, say) is offered anew this often before it counts as lost.
const iceRestarts = 2;

interface Link {
  pc: RTCPeerConnection;
  remote: MediaStream;
  audio: HTMLAudioElement;
  pending: Array<RTCIceCandidateInit | null>;
  haveRemote: boolean;
  queue: Promise<void>;
  initiator: boolean;
  restarts: number;
}

interface Meter {
  source: MediaStreamAudioSourceNode;
  analyser: AnalyserNode;
  samples: Float32Array<ArrayBuffer>;
}

type TrackKind = "audio" | "video";

/** Puts the codec we speak with the native engine first, where the browser lets us. */
function preferCodec(transceiver: RTCRtpTransceiver, kind: TrackKind): void {
  const capabilities =
    typeof RTCRtpReceiver.getCapabilities === "function" && RTCRtpReceiver.getCapabilities(kind);
  if (!capabilities || typeof transceiver.setCodecPreferences !== "function") return;
  const wanted = kind === "audio" ? "audio/opus" : "video/vp8";
  const codecs = capabilities.codecs;
  const first = codecs.filter((c) => c.mimeType.toLowerCase() === wanted);
  if (!first.length) return;
  try {
    transceiver.setCodecPreferences([...first, ...codecs.filter((c) => !first.includes(c))]);
  } catch (error) {
    console.warn("[Meeting] codec preference refused:", error);
  }
}

function transceiverKind(transceiver: RTCRtpTransceiver): TrackKind {
  return transceiver.receiver.track.kind === "video" ? "video" : "audio";
}

export class WebRtcEngine implements MediaEngine {
  readonly name = "webrtc" as const;
  private events: MediaEngineEvents | null = null;
  private video = false;
  private enabled: MeetingMedia = { audio: true, video: false };
  /** The chosen output for the others' voices; none: the system's default. */
  private speaker: string | null = null;
  private readonly local = new MediaStream();
  private tracks: Partial<Record<TrackKind, MediaStreamTrack>> = {};
  private readonly links = new Map<string, Link>();
  private readonly views = new Map<string, Set<HTMLVideoElement>>();
  private audioContext: AudioContext | null = null;
  private readonly meters = new Map<string, Meter>();
  private meterTimer: ReturnType<typeof setInterval> | null = null;
  private stopped = false;

  async start(media: MeetingMedia, events: MediaEngineEvents): Promise<void> {
    if (typeof RTCPeerConnection === "undefined")
      throw new Error("This window cannot carry calls: WebRTC is not available");
    this.events = events;
    this.video = media.video;
    this.enabled = { audio: true, video: media.video };
    await this.capture();
    if (this.stopped) {
      this.stopTracks();
      return;
    }
    this.startMeters();
  }

  /** Opens what it can: both, else the microphone alone, else the camera alone, else nothing. */
  private async capture(): Promise<void> {
    const devices = navigator.mediaDevices;
    if (!devices?.getUserMedia) {
      console.warn("[Meeting] no media devices: receiving only");
      return;
    }
    const attempts: MediaStreamConstraints[] = this.video
      ? [
          { audio: audioConstraints, video: videoConstraints },
          { audio: audioConstraints },
          { video: videoConstraints },
        ]
      : [{ audio: audioConstraints }];
    for (const constraints of attempts) {
      try {
        const stream = await devices.getUserMedia(constraints);
        for (const track of stream.getTracks())
          this.setTrack(track.kind === "video" ? "video" : "audio", track);
        return;
      } catch (error) {
        console.warn("[Meeting] could not open", Object.keys(constraints).join(" and "), error);
      }
    }
  }

  private setTrack(kind: TrackKind, track: MediaStreamTrack): void {
    const old = this.tracks[kind];
    if (old) {
      this.local.removeTrack(old);
      old.stop();
    }
    track.enabled = this.enabled[kind];
    this.tracks[kind] = track;
    this.local.addTrack(track);
  }

  async connect(peerId: string, initiator: boolean): Promise<void> {
    const link = this.linkFor(peerId);
    if (!initiator) return;
    link.initiator = true;
    const { pc } = link;
    const kinds: TrackKind[] = this.video ? ["audio", "video"] : ["audio"];
    for (const kind of kinds) {
      const transceiver = pc.addTransceiver(this.tracks[kind] ?? kind, {
        direction: "sendrecv",
        streams: [this.local],
      });
      preferCodec(transceiver, kind);
    }
    await this.enqueue(peerId, link, async () => {
      await pc.setLocalDescription(await pc.createOffer());
      const sdp = pc.localDescription?.sdp ?? "";
      this.events?.signal(peerId, { description: { type: "offer", sdp } });
    });
  }

  async signal(peerId: string, data: SignalData): Promise<void> {
    if (this.stopped) return;
    const link = this.linkFor(peerId);
    const { pc } = link;
    await this.enqueue(peerId, link, async () => {
      if ("description" in data) {
        await pc.setRemoteDescription(data.description);
        link.haveRemote = true;
        if (data.description.type === "offer") {
          // The offer made the transceivers: put our tracks on them and answer.
          for (const transceiver of pc.getTransceivers()) {
            const kind = transceiverKind(transceiver);
            transceiver.direction = "sendrecv";
            preferCodec(transceiver, kind);
            await transceiver.sender.replaceTrack(this.tracks[kind] ?? null);
            transceiver.sender.setStreams?.(this.local);
          }
          await pc.setLocalDescription(await pc.createAnswer());
          this.events?.signal(peerId, {
            description: { type: "answer", sdp: pc.localDescription?.sdp ?? "" },
          });
        }
        for (const candidate of link.pending.splice(0)) await this.addCandidate(pc, candidate);
        return;
      }
      if (!link.haveRemote) link.pending.push(data.candidate);
      else await this.addCandidate(pc, data.candidate);
    });
  }

  private restartIce(peerId: string, link: Link): void {
    this.enqueue(peerId, link, async () => {
      await link.pc.setLocalDescription(await link.pc.createOffer({ iceRestart: true }));
      this.events?.signal(peerId, {
        description: { type: "offer", sdp: link.pc.localDescription?.sdp ?? "" },
      });
    });
  }

  private async addCandidate(pc: RTCPeerConnection, candidate: RTCIceCandidateInit | null): Promise<void> {
    try {
      // No candidate: the peer has sent all of its own.
      await pc.addIceCandidate(candidate ?? undefined);
    } catch (error) {
      console.warn("[Meeting] ICE candidate refused:", error);
    }
  }

  private enqueue(peerId: string, link: Link, step: () => Promise<void>): Promise<void> {
    // Every step of one peer runs after the one before, in the order the frames came.
    const run = link.queue.then(step).catch((error: unknown) => {
      console.warn("[Meeting] negotiation with a peer failed:", error);
      if (this.links.get(peerId) === link) this.events?.peerState(peerId, "failed");
    });
    link.queue = run;
    return run;
  }

  private linkFor(peerId: string): Link {
    const existing = this.links.get(peerId);
    if (existing) return existing;
    const pc = new RTCPeerConnection({
      iceServers: [],
      bundlePolicy: "max-bundle",
      rtcpMuxPolicy: "require",
    });
    const audio = document.createElement("audio");
    audio.autoplay = true;
    if (this.speaker)
      audio.setSinkId?.(this.speaker).catch((error: unknown) => {
        console.warn("[Meeting] the chosen speaker could not be used:", error);
      });
    const link: Link = {
      pc,
      remote: new MediaStream(),
      audio,
      pending: [],
      haveRemote: false,
      queue: Promise.resolve(),
      initiator: false,
      restarts: 0,
    };
    this.links.set(peerId, link);
    pc.onicecandidate = (event) => {
      const c = event.candidate;
      this.events?.signal(peerId, {
        candidate: c ? { candidate: c.candidate, sdpMid: c.sdpMid, sdpMLineIndex: c.sdpMLineIndex } : null,
      });
    };
    pc.ontrack = (event) => {
      if (this.links.get(peerId) !== link) return;
      link.remote.addTrack(event.track);
      if (event.track.kind === "audio") {
        audio.srcObject = link.remote;
        audio.play().catch((error: unknown) => console.warn("[Meeting] remote audio did not start:", error));
        this.meter(peerId, event.track);
      }
      this.refreshViews(peerId);
    };
    pc.onconnectionstatechange = () => {
      const state = pc.connectionState;
      if (this.links.get(peerId) !== link) return;
      if (state === "failed" && link.initiator && link.restarts < iceRestarts) {
        link.restarts += 1;
        this.restartIce(peerId, link);
        return;
      }
      this.events?.peerState(
        peerId,
        state === "connected"
          ? "connected"
          : state === "failed"
            ? "failed"
            : state === "closed"
              ? "closed"
              : "connecting",
      );
    };
    this.events?.peerState(peerId, "connecting");
    return link;
  }

  disconnect(peerId: string): void {
    const link = this.links.get(peerId);
    if (!link) return;
    this.links.delete(peerId);
    link.pc.close();
    link.audio.srcObject = null;
    this.unmeter(peerId);
    this.refreshViews(peerId);
    this.events?.peerState(peerId, "closed");
  }

  setMedia(media: MeetingMedia): void {
    this.enabled = { audio: media.audio, video: this.video && media.video };
    for (const kind of ["audio", "video"] as const) {
      const track = this.tracks[kind];
      if (track) track.enabled = this.enabled[kind];
    }
  }

  async devices(): Promise<MediaDevice[]> {
    const list = (await navigator.mediaDevices?.enumerateDevices?.()) ?? [];
    const counts: Record<string, number> = {};
    const names = { audioinput: "Microphone", videoinput: "Camera", audiooutput: "Speaker" } as const;
    return list.flatMap((device) => {
      const kind = device.kind;
      if (kind !== "audioinput" && kind !== "videoinput" && kind !== "audiooutput") return [];
      counts[kind] = (counts[kind] ?? 0) + 1;
      return [{ deviceId: device.deviceId, kind, label: device.label || `${names[kind]} ${counts[kind]}` }];
    });
  }

  async useDevice(kind: MediaDevice["kind"], deviceId: string): Promise<void> {
    if (kind === "audiooutput") return this.chooseSpeaker(deviceId);
    const trackKind: TrackKind = kind === "audioinput" ? "audio" : "video";
    if (this.stopped || (trackKind === "video" && !this.video)) return;
    const base = trackKind === "audio" ? audioConstraints : videoConstraints;
    const stream = await navigator.mediaDevices.getUserMedia({
      [trackKind]: { ...base, deviceId: { exact: deviceId } },
    });
    const track = stream.getTracks()[0];
    if (!track) return;
    if (this.stopped) {
      track.stop();
      return;
    }
    this.setTrack(trackKind, track);
    for (const link of this.links.values())
      for (const transceiver of link.pc.getTransceivers())
        if (transceiverKind(transceiver) === trackKind && transceiver.currentDirection !== "stopped")
          await transceiver.sender.replaceTrack(track);
    if (trackKind === "audio") this.meter("self", track);
    this.refreshViews("self");
  }

  /** The others' voices play on this output, where the browser lets a page choose one. */
  private async chooseSpeaker(deviceId: string): Promise<void> {
    if (typeof HTMLMediaElement.prototype.setSinkId !== "function")
      throw new Error("This browser cannot choose a speaker");
    this.speaker = deviceId;
    await Promise.all([...this.links.values()].map((link) => link.audio.setSinkId(deviceId)));
  }

  attachVideo(who: string, element: HTMLElement): () => void {
    const video = document.createElement("video");
    video.autoplay = true;
    video.playsInline = true;
    video.muted = true; // sound comes from the audio elements
    video.className = who === "self" ? "h-full w-full -scale-x-100" : "h-full w-full";
    element.appendChild(video);
    let set = this.views.get(who);
    if (!set) {
      set = new Set();
      this.views.set(who, set);
    }
    set.add(video);
    this.show(who, video);
    return () => {
      this.views.get(who)?.delete(video);
      video.srcObject = null;
      video.remove();
    };
  }

  private show(who: string, video: HTMLVideoElement): void {
    const stream = who === "self" ? this.local : (this.links.get(who)?.remote ?? null);
    const videoOnly = stream ? new MediaStream(stream.getVideoTracks()) : null;
    video.srcObject = videoOnly?.getTracks().length ? videoOnly : null;
    if (video.srcObject) video.play().catch(() => {});
  }

  private refreshViews(who: string): void {
    for (const video of this.views.get(who) ?? []) this.show(who, video);
  }

  captured(): MeetingMedia {
    return { audio: Boolean(this.tracks.audio), video: Boolean(this.tracks.video) };
  }

  async stats(): Promise<PeerStats[]> {
    const out: PeerStats[] = [];
    for (const [peerId, link] of this.links) {
      const entry: PeerStats = { peerId, audioBytesReceived: 0, videoBytesReceived: 0, bytesSent: 0 };
      const report = await link.pc.getStats();
      report.forEach((stat: { type: string; kind?: string; bytesReceived?: number; bytesSent?: number }) => {
        if (stat.type === "inbound-rtp") {
          if (stat.kind === "video") entry.videoBytesReceived += stat.bytesReceived ?? 0;
          else if (stat.kind === "audio") entry.audioBytesReceived += stat.bytesReceived ?? 0;
        } else if (stat.type === "outbound-rtp") {
          entry.bytesSent += stat.bytesSent ?? 0;
        }
      });
      out.push(entry);
    }
    return out;
  }

  stop(): void {
    this.stopped = true;
    for (const peerId of [...this.links.keys()]) this.disconnect(peerId);
    this.stopTracks();
    if (this.meterTimer) clearInterval(this.meterTimer);
    this.meterTimer = null;
    for (const who of [...this.meters.keys()]) this.unmeter(who);
    this.audioContext?.close().catch(() => {});
    this.audioContext = null;
    for (const who of this.views.keys()) this.refreshViews(who);
  }

  private stopTracks(): void {
    for (const track of this.local.getTracks()) {
      track.stop();
      this.local.removeTrack(track);
    }
    this.tracks = {};
  }

  // Speaking indicator: the loudness of each audio track, a few times a second.
  private startMeters(): void {
    if (typeof AudioContext === "undefined") return;
    try {
      this.audioContext = new AudioContext();
    } catch (error) {
      console.warn("[Meeting] no audio analysis:", error);
      return;
    }
    this.audioContext.resume().catch(() => {});
    if (this.tracks.audio) this.meter("self", this.tracks.audio);
    this.meterTimer = setInterval(() => this.sampleLevels(), meterIntervalMs);
  }

  private meter(who: string, track: MediaStreamTrack): void {
    const context = this.audioContext;
    if (!context) return;
    this.unmeter(who);
    try {
      const source = context.createMediaStreamSource(new MediaStream([track]));
      const analyser = context.createAnalyser();
      analyser.fftSize = 512;
      source.connect(analyser);
      this.meters.set(who, { source, analyser, samples: new Float32Array(analyser.fftSize) });
    } catch (error) {
      console.warn("[Meeting] cannot measure", who, error);
    }
  }

  private unmeter(who: string): void {
    const meter = this.meters.get(who);
    if (!meter) return;
    this.meters.delete(who);
    meter.source.disconnect();
  }

  private sampleLevels(): void {
    for (const [who, meter] of this.meters) {
      meter.analyser.getFloatTimeDomainData(meter.samples);
      let sum = 0;
      for (const s of meter.samples) sum += s * s;
      const rms = Math.sqrt(sum / meter.samples.length);
      const muted = who === "self" && !this.enabled.audio;
      this.events?.level(who, muted ? 0 : Math.min(1, rms * 4));
    }
  }
}

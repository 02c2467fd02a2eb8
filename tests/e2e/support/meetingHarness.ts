// Page side of the meeting-engine check: the meeting layer with the page's WebRTC, driven by the
// journey through `window.meetingHarness` (bundled on the fly; no app around it).

import { browserSocketFactory, meetingSocketUrl } from "@client/calls/meeting/roomSocket";
import { MeetingSession, type MeetingSnapshot } from "@client/calls/meeting/session";
import { WebRtcEngine } from "@client/calls/meeting/webrtcEngine";

let session: MeetingSession | null = null;
let engine: WebRtcEngine | null = null;
let tracks: MediaStreamTrack[] = [];

// Every captured track, so the check can see that leaving ends them all.
const capture = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
navigator.mediaDevices.getUserMedia = async (constraints) => {
  const stream = await capture(constraints);
  tracks.push(...stream.getTracks());
  return stream;
};

// Every audio element the engine makes, so that the check can see where the voices play.
const audioElements: HTMLAudioElement[] = [];
const createElement = document.createElement.bind(document);
document.createElement = ((tag: string, options?: ElementCreationOptions) => {
  const element = createElement(tag, options);
  if (element instanceof HTMLAudioElement) audioElements.push(element);
  return element;
}) as typeof document.createElement;

const harness = {
  async start(options: { chatUrl: string; token: string; callId: string; kind: "audio" | "video" }) {
    tracks = [];
    engine = new WebRtcEngine();
    session = new MeetingSession({
      engine,
      socketFactory: browserSocketFactory,
      url: meetingSocketUrl(options.chatUrl),
      callId: options.callId,
      token: options.token,
      callKind: options.kind,
      defaults: { audio: true, video: options.kind === "video" },
    });
    await session.prepare();
    session.enter();
  },
  snapshot(): MeetingSnapshot | null {
    return session?.getSnapshot() ?? null;
  },
  setMedia(audio: boolean, video: boolean) {
    session?.setMedia({ audio, video });
  },
  leave() {
    return session?.leave();
  },
  async speakers(): Promise<Array<{ deviceId: string; label: string }>> {
    return ((await engine?.devices()) ?? []).filter((d) => d.kind === "audiooutput");
  },
  chooseSpeaker(deviceId: string) {
    return session?.chooseDevice("audiooutput", deviceId);
  },
  sinkIds(): string[] {
    return audioElements.map((a) => a.sinkId);
  },
  liveTracks(): number {
    return tracks.filter((t) => t.readyState === "live").length;
  },
};

declare global {
  interface Window {
    meetingHarness: typeof harness;
  }
}
window.meetingHarness = harness;

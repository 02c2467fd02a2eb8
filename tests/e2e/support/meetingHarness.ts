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

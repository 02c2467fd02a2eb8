// Our meeting layer: the surface the call screen uses to bring a participant into a call's
// room, with the media carried by the page's WebRTC or the shell's native engine.
import { CHAT_API_URL } from "@client/core/endpoints";
import { decodeTokenClaims } from "@client/core/session";
import type { MediaEngine } from "./engine";
import { browserSocketFactory, meetingSocketUrl, type RoomSocketFactory } from "./roomSocket";
import { selectEngine } from "./selectEngine";
import { MeetingSession } from "./session";
import type { InitMeetingOptions, Meeting } from "./types";

export type {
  MediaDevice,
  MediaEngine,
  MediaEngineEvents,
  NativeEngineModule,
  PeerStats,
  SignalData,
} from "./engine";
export { MeetingComponent } from "./MeetingComponent";
export type {
  InitMeetingOptions,
  Meeting,
  MeetingComponentProps,
  MeetingMedia,
  MeetingSelf,
  RoomLeftState,
} from "./types";

export const invalidMeetingTokenMessage = "This call's meeting token is not valid";

/** For tests: another engine or socket than the real ones. */
export interface MeetingDeps {
  engine?: () => Promise<MediaEngine>;
  socketFactory?: RoomSocketFactory;
  retryDelaysMs?: number[];
}

/**
 * Connects to the room of the call the participant token names; rejects with an Error whose
 * message the call screen shows. The permission prompt for the microphone (and the camera in
 * video calls) comes here; the room is entered when the meeting component shows (or after its
 * setup screen's "Join").
 */
export async function initMeeting(options: InitMeetingOptions, deps: MeetingDeps = {}): Promise<Meeting> {
  const claims = decodeTokenClaims(options.authToken);
  const callId = typeof claims?.callId === "string" ? claims.callId : "";
  if (!callId) throw new Error(invalidMeetingTokenMessage);
  const callKind =
    claims?.kind === "video" || (claims?.kind === undefined && options.defaults.video) ? "video" : "audio";
  const engine = await (deps.engine ?? selectEngine)();
  const session = new MeetingSession({
    engine,
    socketFactory: deps.socketFactory ?? browserSocketFactory,
    url: meetingSocketUrl(options.baseUrl ?? CHAT_API_URL),
    callId,
    token: options.authToken,
    callKind,
    defaults: options.defaults,
    retryDelaysMs: deps.retryDelaysMs,
  });
  try {
    await session.prepare();
  } catch (error) {
    engine.stop();
    throw error instanceof Error ? error : new Error(String(error));
  }
  return session;
}

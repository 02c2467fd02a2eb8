export type { MediaDevice, MediaEngine, MediaEngineEvents, PeerStats, SignalData } from "./engine";
export type {
  InitMeetingOptions,
  Meeting,
  MeetingComponentProps,
  MeetingMedia,
  MeetingSelf,
  RoomLeftState,
} from "./types";

import type { JSX } from "react";
import type { InitMeetingOptions, Meeting, MeetingComponentProps } from "./types";

/**
 * Connects to the room of the call the participant token names; rejects with an Error whose
 * message the call screen shows.
 */
export function initMeeting(_options: InitMeetingOptions): Promise<Meeting> {
  return Promise.reject(new Error("Meetings are not available yet."));
}

/** The meeting's own UI. */
export function MeetingComponent(_props: MeetingComponentProps): JSX.Element {
  throw new Error("Meetings are not available yet.");
}

import type { JSX } from "react";

/** Which of the own media a participant sends. Muted audio and camera-off keep their m-lines. */
export interface MeetingMedia {
  audio: boolean;
  video: boolean;
}

/** Why the participant is no longer in the room. */
export type RoomLeftState = "left" | "ended" | "kicked" | "rejected" | "disconnected" | "failed";

export interface MeetingSelf {
  readonly roomJoined: boolean;
  /** Returns the unsubscribe function. */
  on(event: "roomJoined", listener: () => void): () => void;
  on(event: "roomLeft", listener: (e: { state: RoomLeftState }) => void): () => void;
}

export interface Meeting {
  readonly self: MeetingSelf;
  leave(): Promise<void>;
}

export interface InitMeetingOptions {
  /** The participant token; held in memory only. */
  authToken: string;
  defaults: MeetingMedia;
  /** The chat service's address; defaults to the client's configured chat service. */
  baseUrl?: string;
}

export interface MeetingComponentProps {
  meeting: Meeting;
  mode: "fill";
  showSetupScreen: boolean;
}

export type MeetingComponentType = (props: MeetingComponentProps) => JSX.Element;

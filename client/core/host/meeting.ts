import { invoke, isDesktopHost, unregisterCallback } from "./bridge";
import { Channel } from "./channel";

// The shell's native call media ("plugin:meeting|..."): webrtcbin connections the
// page drives with these commands, and what the plug-in reports on one channel.

export interface HostMeetingMedia {
  audio: boolean;
  video: boolean;
}

export type HostSignalData =
  | { description: { type: "offer" | "answer"; sdp: string } }
  | { candidate: { candidate: string; sdpMid: string | null; sdpMLineIndex: number | null } | null };

export type HostPeerState = "connecting" | "connected" | "failed" | "closed";

export type MeetingHostEvent =
  | { type: "signal"; peerId: string; data: HostSignalData }
  | { type: "state"; peerId: string; state: HostPeerState }
  | { type: "level"; who: string; level: number };

export interface HostPeerStats {
  peerId: string;
  audioBytesReceived: number;
  videoBytesReceived: number;
  bytesSent: number;
}

/** A rectangle in the page's viewport, in CSS pixels. */
export interface HostVideoRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Where the shell draws a participant's video ("self": the own preview) over the page. */
export interface HostVideoPlacement extends HostVideoRect {
  who: string;
  /** "contain" shows the whole picture with bars; "cover" fills the tile and cuts the edges. */
  fit: "contain" | "cover";
  mirror: boolean;
  /** Of the tile's rounded corners. */
  radius: number;
  /** Page elements on the tile (caption, menus), relative to it: the video leaves them out. */
  holes: HostVideoRect[];
}

export interface HostMediaDevice {
  deviceId: string;
  label: string;
  kind: "audioinput" | "videoinput" | "audiooutput";
}

let available: Promise<boolean> | undefined;

/**
 * Whether this shell runs call media natively. Asked once per page: a shell
 * without the meeting plug-in refuses the command, a browser has no bridge.
 */
export function meetingCommandsAvailable(): Promise<boolean> {
  if (!isDesktopHost()) return Promise.resolve(false);
  available ??= invoke("plugin:meeting|stats").then(
    () => true,
    () => false,
  );
  return available;
}

/** Forgets the answer of meetingCommandsAvailable (tests switch hosts). */
export function resetMeetingAvailability(): void {
  available = undefined;
}

/** Receives what the plug-in reports until the returned function is called. */
export async function subscribeMeeting(onEvent: (event: MeetingHostEvent) => void): Promise<() => void> {
  const channel = new Channel<MeetingHostEvent>(onEvent);
  try {
    await invoke("plugin:meeting|subscribe", { channel });
  } catch (error) {
    unregisterCallback(channel.id);
    throw error;
  }
  return () => unregisterCallback(channel.id);
}

/**
 * Opens the microphone (and the camera for a video call) and starts the pipeline. Yields which
 * of them have a device behind them: one that is missing or busy sends silence or black instead.
 */
export function startMeetingMedia(media: HostMeetingMedia): Promise<HostMeetingMedia> {
  return invoke<HostMeetingMedia>("plugin:meeting|start", { audio: media.audio, video: media.video });
}

export async function connectMeetingPeer(peerId: string, initiator: boolean): Promise<void> {
  await invoke("plugin:meeting|connect", { peerId, initiator });
}

export async function signalMeetingPeer(peerId: string, data: HostSignalData): Promise<void> {
  await invoke("plugin:meeting|signal", { peerId, data });
}

export async function disconnectMeetingPeer(peerId: string): Promise<void> {
  await invoke("plugin:meeting|disconnect", { peerId });
}

export async function setMeetingMedia(media: HostMeetingMedia): Promise<void> {
  await invoke("plugin:meeting|set_media", { audio: media.audio, video: media.video });
}

export function meetingDevices(): Promise<HostMediaDevice[]> {
  return invoke<HostMediaDevice[]>("plugin:meeting|devices");
}

/** A microphone or camera to capture from, or the output the others' voices play on. */
export async function useMeetingDevice(kind: HostMediaDevice["kind"], deviceId: string): Promise<void> {
  await invoke("plugin:meeting|use_device", { kind, deviceId });
}

export function meetingStats(): Promise<HostPeerStats[]> {
  return invoke<HostPeerStats[]>("plugin:meeting|stats");
}

/** Shows (or moves) one view of a participant's video, drawn by the shell over the page. */
export async function placeMeetingVideo(view: string, placement: HostVideoPlacement): Promise<void> {
  await invoke("plugin:meeting|place_video", { view, ...placement });
}

export async function removeMeetingVideo(view: string): Promise<void> {
  await invoke("plugin:meeting|remove_video", { view });
}

/** Ends every connection and the capture (the camera light goes off). */
export async function stopMeetingMedia(): Promise<void> {
  await invoke("plugin:meeting|stop");
}

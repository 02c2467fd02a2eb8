// The meeting room's frames (the chat service's `/meeting/ws`), read once at the edge.
import type { SignalData } from "./engine";
import type { MeetingMedia } from "./types";

export interface RoomPeer {
  peerId: string;
  userId: string;
  displayName: string;
  media: MeetingMedia;
}

export type RoomServerFrame =
  | {
      type: "joined";
      peerId: string;
      callId: string;
      userId: string;
      /** The own name, as the others see it. */
      displayName: string;
      kind: "audio" | "video";
      peers: RoomPeer[];
    }
  | { type: "peer-joined"; peer: RoomPeer }
  | { type: "peer-left"; peerId: string }
  | { type: "peer-media"; peerId: string; media: MeetingMedia }
  | { type: "signal"; from: string; data: SignalData }
  | { type: "room-ended" }
  | { type: "error"; code: string; message: string };

export type RoomClientFrame =
  | { type: "join"; callId: string; token: string; media: MeetingMedia }
  | { type: "signal"; to: string; data: SignalData }
  | { type: "media"; audio: boolean; video: boolean }
  | { type: "leave" };

/** Close codes of the room socket. */
export const RoomClose = {
  normal: 1000,
  malformed: 4400,
  tokenRefused: 4401,
  notJoined: 4403,
  removed: 4409,
  callEnded: 4410,
} as const;

type Obj = Record<string, unknown>;

function isObj(value: unknown): value is Obj {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function str(value: unknown): string | null {
  return typeof value === "string" ? value : null;
}

function media(value: unknown): MeetingMedia | null {
  if (!isObj(value) || typeof value.audio !== "boolean" || typeof value.video !== "boolean") return null;
  return { audio: value.audio, video: value.video };
}

function peer(value: unknown): RoomPeer | null {
  if (!isObj(value)) return null;
  const peerId = str(value.peerId);
  const userId = str(value.userId);
  const m = media(value.media);
  if (!peerId || userId === null || !m) return null;
  return { peerId, userId, displayName: str(value.displayName) ?? "", media: m };
}

export function parseSignalData(value: unknown): SignalData | null {
  if (!isObj(value)) return null;
  if ("description" in value) {
    const d = value.description;
    if (!isObj(d) || (d.type !== "offer" && d.type !== "answer") || typeof d.sdp !== "string") return null;
    return { description: { type: d.type, sdp: d.sdp } };
  }
  if (!("candidate" in value)) return null;
  const c = value.candidate;
  if (c === null) return { candidate: null };
  if (!isObj(c) || typeof c.candidate !== "string") return null;
  return {
    candidate: {
      candidate: c.candidate,
      sdpMid: typeof c.sdpMid === "string" ? c.sdpMid : null,
      sdpMLineIndex: typeof c.sdpMLineIndex === "number" ? c.sdpMLineIndex : null,
    },
  };
}

/** The frame, or null when it is not one the room sends. */
export function parseRoomFrame(text: string): RoomServerFrame | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObj(value)) return null;
  switch (value.type) {
    case "joined": {
      const peerId = str(value.peerId);
      const callId = str(value.callId);
      const userId = str(value.userId);
      const peers = Array.isArray(value.peers) ? value.peers.map(peer) : null;
      if (!peerId || !callId || userId === null || !peers || peers.some((p) => p === null)) return null;
      const kind = value.kind === "video" ? "video" : "audio";
      const displayName = str(value.displayName) ?? "";
      return { type: "joined", peerId, callId, userId, displayName, kind, peers: peers as RoomPeer[] };
    }
    case "peer-joined": {
      const p = peer(value.peer);
      return p ? { type: "peer-joined", peer: p } : null;
    }
    case "peer-left": {
      const peerId = str(value.peerId);
      return peerId ? { type: "peer-left", peerId } : null;
    }
    case "peer-media": {
      const peerId = str(value.peerId);
      const m = media(value.media);
      return peerId && m ? { type: "peer-media", peerId, media: m } : null;
    }
    case "signal": {
      const from = str(value.from);
      const data = parseSignalData(value.data);
      return from && data ? { type: "signal", from, data } : null;
    }
    case "room-ended":
      return { type: "room-ended" };
    case "error":
      return { type: "error", code: str(value.code) ?? "", message: str(value.message) ?? "" };
    default:
      return null;
  }
}

export type RoomFrameHandlers = {
  [K in RoomServerFrame["type"]]: (frame: Extract<RoomServerFrame, { type: K }>) => void;
};

/** One handler per frame type; the compiler sees to it that none is missing. */
export function dispatchRoomFrame(frame: RoomServerFrame, handlers: RoomFrameHandlers): void {
  switch (frame.type) {
    case "joined":
      handlers.joined(frame);
      break;
    case "peer-joined":
      handlers["peer-joined"](frame);
      break;
    case "peer-left":
      handlers["peer-left"](frame);
      break;
    case "peer-media":
      handlers["peer-media"](frame);
      break;
    case "signal":
      handlers.signal(frame);
      break;
    case "room-ended":
      handlers["room-ended"](frame);
      break;
    case "error":
      handlers.error(frame);
      break;
    default: {
      const unknown: never = frame;
      console.warn("[Meeting] unhandled room frame", unknown);
    }
  }
}

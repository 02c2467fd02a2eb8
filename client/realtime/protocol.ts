// The realtime protocol of the chat service: every frame in both directions, and the one
// parser that turns a server frame's text into a typed frame. Nothing else reads raw frames;
// the records they carry are normalised by the dispatcher.

import type {
  Call,
  MemberRecord,
  MessageRecord,
  PinEvent,
  PresenceRecord,
  ReactionRecord,
  ThreadReplyRecord,
  TranscodeAttachmentRecord,
} from "@client/shared/records";
import type { BoardEvent } from "./events";

export type CallFrameType =
  | "call-started"
  | "call-updated"
  | "call-joined"
  | "call-left"
  | "call-declined"
  | "call-missed"
  | "call-ended";

export const callFrameTypes: readonly CallFrameType[] = [
  "call-started",
  "call-updated",
  "call-joined",
  "call-left",
  "call-declined",
  "call-missed",
  "call-ended",
];

export interface UnreadEntry {
  channelId: string;
  unreadCount: number;
  lastMessageSeq: number;
}

/** The changed fields of a bot or poll message ("message_updated"). */
export interface StructuredUpdate {
  messageId: string;
  blocks?: unknown;
  pollData?: unknown;
  [field: string]: unknown;
}

/** Frames of the chat service other than board events. */
export type ChatServerFrame =
  | { type: "authenticated" }
  | { type: "presence-batch"; users: PresenceRecord[] }
  | { type: "unread-count-update"; channelId: string; unreadCount: number; lastMessageSeq: number }
  | { type: "unread-count-batch"; updates: UnreadEntry[] }
  | { type: "mark-read-ack"; channelId: string; unreadCount: number; lastReadSeq: number }
  | { type: "channel-deleted"; channelId: string }
  | { type: "channel-membership-added"; channelId: string; orgId: string }
  | {
      type: "workspace-access-revoked";
      orgId: string;
      replacementToken: string | null;
      replacementOrgId: string | null;
    }
  | { type: "workspace-membership-changed"; orgId: string | null; role: string | null }
  /** Someone of the workspace changed their name; `user` is their member record. */
  | { type: "user-profile-updated"; orgId: string | null; user: MemberRecord }
  | { type: "notification"; title: string; body: string }
  | { type: "message"; channelId: string; message: MessageRecord & { id: string | number } }
  | { type: "message-edited"; channelId: string; message: MessageRecord & { id: string } }
  /** `update` is null when the frame names no message; `channelId` is null when it names no channel. */
  | { type: "message_updated"; channelId: string | null; update: StructuredUpdate | null }
  | { type: "message-deleted"; channelId: string; messageId: string }
  | { type: "thread-added"; channelId: string; thread: ThreadReplyRecord }
  | { type: "thread-edited"; channelId: string; thread: ThreadReplyRecord }
  /** `parentMessageId` is null when the frame does not name the reply's parent. */
  | { type: "thread-deleted"; channelId: string; threadId: string; parentMessageId: string | null }
  | { type: "reaction-toggled"; channelId: string; messageId: string; reactions: ReactionRecord[] }
  | { type: "message-pinned"; channelId: string; pin: PinEvent }
  | { type: "message-unpinned"; channelId: string; messageId: string }
  | {
      type: "attachment-transcode-updated";
      channelId: string;
      attachment: TranscodeAttachmentRecord;
      messageIds: string[];
      threadReplyIds: string[];
      parentMessageIds: string[];
    }
  | { type: CallFrameType; channelId: string; call: Call }
  | { type: "call-ringing-stopped"; channelId: string; callId: string; reason: string }
  | { type: "joined"; channelId: string | null }
  | { type: "activity-added" }
  | { type: "error"; error: unknown };

/** Every frame whose type begins with "task-" belongs to the boards. */
export type BoardFrame = BoardEvent & { type: `task-${string}` };

export type ServerFrame = ChatServerFrame | BoardFrame;
export type ServerFrameType = ChatServerFrame["type"];

/** A frame of a type this client does not know; it is reported, not applied. */
export interface UnknownServerFrame {
  unknownType: string;
}

export type ParsedServerFrame = ServerFrame | UnknownServerFrame;

export function isUnknownFrame(frame: ParsedServerFrame): frame is UnknownServerFrame {
  return "unknownType" in frame;
}

export function isBoardFrame(frame: ServerFrame): frame is BoardFrame {
  return frame.type.startsWith("task-");
}

/** Frames the client sends. */
export type ClientFrame =
  | { type: "auth"; token: string; timezone: string }
  | { type: "join"; channelId: string; token: string | null; timezone: string }
  | { type: "mark-read"; channelId: string; timestamp: number; lastReadSeq?: number }
  | { type: "presence-heartbeat"; state: "online" | "away" }
  | { type: "mutation"; channelId: string; update: unknown };

/** A frame that cannot be read: it is logged and dropped. */
export class MalformedFrame extends Error {
  override readonly name = "MalformedFrame";
}

type Fields = Record<string, unknown>;

function isRecord(value: unknown): value is Fields {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isId(value: unknown): value is string | number {
  return typeof value === "string" || (typeof value === "number" && Number.isFinite(value));
}

function idList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter(isId).map(String) : [];
}

function optionalText(value: unknown): string | null {
  return typeof value === "string" ? value : null;
}

/** Field readers that name the frame and the field when they fail. */
function reader(frame: Fields, type: string) {
  const missing = (field: string) => new MalformedFrame(`"${type}" without ${field}`);
  return {
    text(field: string): string {
      const value = frame[field];
      if (typeof value !== "string") throw missing(field);
      return value;
    },
    id(field: string, from: Fields = frame): string {
      const value = from[field];
      if (!isId(value)) throw missing(field);
      return String(value);
    },
    record<T>(field: string): T & Fields {
      const value = frame[field];
      if (!isRecord(value)) throw missing(field);
      return value as T & Fields;
    },
    list<T>(field: string): T[] {
      const value = frame[field];
      if (!Array.isArray(value)) throw missing(field);
      return value as T[];
    },
  };
}

const knownTypes = new Set<string>([
  "authenticated",
  "presence-batch",
  "unread-count-update",
  "unread-count-batch",
  "mark-read-ack",
  "channel-deleted",
  "channel-membership-added",
  "workspace-access-revoked",
  "workspace-membership-changed",
  "user-profile-updated",
  "notification",
  "message",
  "message-edited",
  "message_updated",
  "message-deleted",
  "thread-added",
  "thread-edited",
  "thread-deleted",
  "reaction-toggled",
  "message-pinned",
  "message-unpinned",
  "attachment-transcode-updated",
  ...callFrameTypes,
  "call-ringing-stopped",
  "joined",
  "activity-added",
  "error",
] satisfies ServerFrameType[]);

/**
 * Reads one server frame. Throws `MalformedFrame` (or the JSON error) for text that is not a
 * frame or lacks a field the frame's handling needs; a type it does not know comes back as
 * an `UnknownServerFrame`.
 */
export function parseServerFrame(text: string): ParsedServerFrame {
  const raw: unknown = JSON.parse(text);
  if (!isRecord(raw) || typeof raw.type !== "string") throw new MalformedFrame("frame without a type");
  const type = raw.type;
  if (type.startsWith("task-")) return raw as BoardFrame;
  if (!knownTypes.has(type)) return { unknownType: type };
  return readChatFrame(raw, type as ServerFrameType);
}

function readChatFrame(frame: Fields, type: ServerFrameType): ChatServerFrame {
  const read = reader(frame, type);
  switch (type) {
    case "authenticated":
      return { type };
    case "presence-batch":
      return { type, users: read.list<PresenceRecord>("users") };
    case "unread-count-update":
      return {
        type,
        channelId: read.text("channelId"),
        unreadCount: frame.unreadCount as number,
        lastMessageSeq: frame.lastMessageSeq as number,
      };
    case "unread-count-batch":
      return {
        type,
        updates: read
          .list<unknown>("updates")
          .filter((entry): entry is Fields => isRecord(entry) && typeof entry.channelId === "string")
          .map((entry) => ({
            channelId: entry.channelId as string,
            unreadCount: entry.unreadCount as number,
            lastMessageSeq: entry.lastMessageSeq as number,
          })),
      };
    case "mark-read-ack":
      return {
        type,
        channelId: read.text("channelId"),
        unreadCount: frame.unreadCount as number,
        lastReadSeq: frame.lastReadSeq as number,
      };
    case "channel-deleted":
      return { type, channelId: read.text("channelId") };
    case "channel-membership-added":
      return { type, channelId: read.text("channelId"), orgId: frame.orgId as string };
    case "workspace-access-revoked":
      return {
        type,
        orgId: read.text("orgId"),
        replacementToken: optionalText(frame.replacementToken),
        replacementOrgId: optionalText(frame.replacementOrgId),
      };
    case "workspace-membership-changed":
      return { type, orgId: optionalText(frame.orgId), role: optionalText(frame.role) };
    case "user-profile-updated": {
      const user = read.record<MemberRecord>("user");
      return { type, orgId: optionalText(frame.orgId), user: { ...user, id: read.id("id", user) } };
    }
    case "notification":
      return { type, title: optionalText(frame.title) ?? "", body: optionalText(frame.body) ?? "" };
    case "message": {
      const channelId = read.text("channelId");
      const message = read.record<MessageRecord>("message");
      read.id("id", message);
      return { type, channelId, message: message as MessageRecord & { id: string | number } };
    }
    case "message-edited": {
      const channelId = read.text("channelId");
      const message = read.record<MessageRecord>("message");
      return { type, channelId, message: { ...message, id: read.id("id", message) } };
    }
    case "message_updated":
      return { type, channelId: optionalText(frame.channelId), update: structuredUpdate(frame) };
    case "message-deleted":
      return { type, channelId: read.text("channelId"), messageId: read.id("messageId") };
    case "thread-added":
    case "thread-edited":
      return { type, channelId: read.text("channelId"), thread: read.record<ThreadReplyRecord>("thread") };
    case "thread-deleted":
      return {
        type,
        channelId: read.text("channelId"),
        threadId: read.id("threadId"),
        parentMessageId: isId(frame.parentMessageId) ? String(frame.parentMessageId) : null,
      };
    case "reaction-toggled":
      return {
        type,
        channelId: read.text("channelId"),
        messageId: read.id("messageId"),
        reactions: read.list<ReactionRecord>("reactions"),
      };
    case "message-pinned":
      return { type, channelId: read.text("channelId"), pin: read.record<PinEvent>("pin") };
    case "message-unpinned":
      return { type, channelId: read.text("channelId"), messageId: read.id("messageId") };
    case "attachment-transcode-updated":
      return {
        type,
        channelId: read.text("channelId"),
        attachment: read.record<TranscodeAttachmentRecord>("attachment"),
        messageIds: idList(frame.messageIds),
        threadReplyIds: idList(frame.threadReplyIds),
        parentMessageIds: idList(frame.parentMessageIds),
      };
    case "call-started":
    case "call-updated":
    case "call-joined":
    case "call-left":
    case "call-declined":
    case "call-missed":
    case "call-ended":
      return { type, channelId: read.text("channelId"), call: read.record<Call>("call") };
    case "call-ringing-stopped":
      return {
        type,
        channelId: read.text("channelId"),
        callId: read.id("callId"),
        reason: optionalText(frame.reason) ?? "",
      };
    case "joined":
      return { type, channelId: optionalText(frame.channelId) };
    case "activity-added":
      return { type };
    case "error":
      return { type, error: frame.error };
  }
}

/**
 * "message_updated" comes in two forms: a `payload` object with the message id and the changed
 * fields, or the id, blocks and poll state at the top level. Null when neither names a message.
 */
function structuredUpdate(frame: Fields): StructuredUpdate | null {
  const payload = frame.payload;
  let update: StructuredUpdate;
  if (isRecord(payload) && isId(payload.messageId))
    update = { ...payload, messageId: String(payload.messageId) };
  else if (isId(frame.messageId))
    update = { messageId: String(frame.messageId), blocks: frame.blocks, pollData: frame.pollData };
  else return null;
  // Blocks may come as JSON text; text that is not JSON makes the frame unreadable.
  if (typeof update.blocks === "string") update.blocks = JSON.parse(update.blocks);
  return update;
}

import type { ChannelStore } from "./channelStore";
import type {
  BoardEvent,
  CallEventKind,
  ChatEventHub,
  MembershipChange,
  RealtimeListeners,
  TranscodeAttachment,
} from "./events";
import { integerOrText, toMessage, toRealtimeReactions } from "./normalize";
import type {
  Call,
  ChatMessage,
  MessageRecord,
  PinEvent,
  PollData,
  ReactionRecord,
  ThreadReplyRecord,
} from "./types";

/** Where the dispatcher delivers what is not a hub event. */
export interface DispatchContext {
  store: ChannelStore;
  listeners: RealtimeListeners;
  /** Board events ("task-..."), for the board store. */
  onBoardEvent?: (event: BoardEvent) => void;
  /** A "notification" frame; the workspace screen decides whether to show it. */
  showNotification?: (title: string, body: string) => void;
}

type Frame = Record<string, unknown> & { type: string };

const callEvents: Record<string, CallEventKind> = {
  "call-started": "callStarted",
  "call-updated": "callUpdated",
  "call-joined": "callJoined",
  "call-left": "callLeft",
  "call-declined": "callDeclined",
  "call-missed": "callMissed",
  "call-ended": "callEnded",
};

const membershipRoles = new Set(["owner", "admin", "member"]);

class MalformedFrame extends Error {
  override readonly name = "MalformedFrame";
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isId(value: unknown): value is string | number {
  return typeof value === "string" || (typeof value === "number" && Number.isFinite(value));
}

function text(frame: Frame, field: string): string {
  const value = frame[field];
  if (typeof value !== "string") throw new MalformedFrame(`"${frame.type}" without ${field}`);
  return value;
}

function id(frame: Record<string, unknown>, field: string, type: string): string {
  const value = frame[field];
  if (!isId(value)) throw new MalformedFrame(`"${type}" without ${field}`);
  return String(value);
}

function record<T>(frame: Frame, field: string): T & Record<string, unknown> {
  const value = frame[field];
  if (!isRecord(value)) throw new MalformedFrame(`"${frame.type}" without ${field}`);
  return value as T & Record<string, unknown>;
}

function idList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter(isId).map(String) : [];
}

/**
 * Turns one server frame into store updates and hub events. Events of the open channel update
 * the store first; hub events are raised for every channel. A frame that cannot be read is
 * logged and dropped.
 */
export function dispatchServerMessage(
  raw: string,
  hub: ChatEventHub,
  subscribedChannels: Set<string>,
  context: DispatchContext,
): void {
  try {
    const frame: unknown = JSON.parse(raw);
    if (!isRecord(frame) || typeof frame.type !== "string") throw new MalformedFrame("frame without a type");
    route(frame as Frame, hub, subscribedChannels, context);
  } catch (error) {
    console.error("[WS] Failed to process message:", error);
  }
}

function route(
  frame: Frame,
  hub: ChatEventHub,
  subscribedChannels: Set<string>,
  context: DispatchContext,
): void {
  const { store } = context;
  const isOpen = (channelId: string) => store.getSnapshot().channelId === channelId;
  const currentUserId = () => store.getSnapshot().currentUserId;

  const call = callEvents[frame.type];
  if (call) {
    hub.emit(call, text(frame, "channelId"), record<Call>(frame, "call"));
    return;
  }
  if (frame.type.startsWith("task-")) {
    context.onBoardEvent?.(frame as BoardEvent);
    return;
  }

  switch (frame.type) {
    case "unread-count-update":
      hub.emit(
        "unread",
        text(frame, "channelId"),
        frame.unreadCount as number,
        frame.lastMessageSeq as number,
      );
      return;
    case "unread-count-batch": {
      if (!Array.isArray(frame.updates)) throw new MalformedFrame('"unread-count-batch" without updates');
      for (const update of frame.updates.filter(isRecord)) {
        if (typeof update.channelId !== "string") continue;
        hub.emit("unread", update.channelId, update.unreadCount as number, update.lastMessageSeq as number);
      }
      return;
    }
    case "mark-read-ack":
      hub.emit("unread", text(frame, "channelId"), frame.unreadCount as number, frame.lastReadSeq as number);
      return;
    case "channel-deleted": {
      const channelId = text(frame, "channelId");
      subscribedChannels.delete(channelId);
      hub.emit("channelDeleted", channelId);
      return;
    }
    case "channel-membership-added":
      hub.emit("channelMembershipAdded", text(frame, "channelId"), frame.orgId as string);
      return;
    case "workspace-access-revoked":
      hub.emit(
        "workspaceAccessRevoked",
        text(frame, "orgId"),
        typeof frame.replacementToken === "string" ? frame.replacementToken : null,
        typeof frame.replacementOrgId === "string" ? frame.replacementOrgId : null,
      );
      return;
    case "workspace-membership-changed":
      if (typeof frame.role === "string" && membershipRoles.has(frame.role)) {
        context.listeners.membership.notify({
          orgId: text(frame, "orgId"),
          role: frame.role as MembershipChange["role"],
        });
      }
      return;
    case "notification":
      context.showNotification?.(
        typeof frame.title === "string" ? frame.title : "",
        typeof frame.body === "string" ? frame.body : "",
      );
      return;
    case "message": {
      const channelId = text(frame, "channelId");
      const message = record<MessageRecord>(frame, "message");
      const messageId = id(message, "id", frame.type);
      if (isOpen(channelId) && !store.hasMessage(messageId)) {
        const converted = toMessage(message, currentUserId());
        store.upsertMessageReplacingOptimisticMatch(converted, {
          userId: converted.userId,
          text: converted.text,
          serverTimestamp: integerOrText(message.timestamp, 0),
        });
      }
      hub.emit("message", channelId, message);
      return;
    }
    case "message-edited": {
      const channelId = text(frame, "channelId");
      const message = record<MessageRecord>(frame, "message");
      const messageId = id(message, "id", frame.type);
      if (isOpen(channelId)) {
        store.updateMessage(messageId, {
          text: typeof message.text === "string" ? message.text : "",
          edited: true,
        });
      }
      hub.emit("messageEdit", channelId, { ...message, id: messageId });
      return;
    }
    case "message_updated":
      applyStructuredUpdate(frame, store);
      return;
    case "message-deleted": {
      const channelId = text(frame, "channelId");
      const messageId = id(frame, "messageId", frame.type);
      if (isOpen(channelId)) store.deleteMessage(messageId);
      hub.emit("messageDelete", channelId, messageId);
      return;
    }
    case "thread-added": {
      const channelId = text(frame, "channelId");
      const thread = record<ThreadReplyRecord>(frame, "thread");
      if (isOpen(channelId) && isId(thread.parent_message_id)) {
        store.incrementThreadCount(String(thread.parent_message_id), String(thread.user_id ?? ""));
      }
      hub.emit("threadAdded", channelId, thread);
      return;
    }
    case "thread-edited":
      hub.emit("threadEdited", text(frame, "channelId"), record<ThreadReplyRecord>(frame, "thread"));
      return;
    case "thread-deleted":
      hub.emit("threadDeleted", text(frame, "channelId"), id(frame, "threadId", frame.type));
      return;
    case "reaction-toggled": {
      const channelId = text(frame, "channelId");
      const messageId = id(frame, "messageId", frame.type);
      if (!Array.isArray(frame.reactions)) throw new MalformedFrame('"reaction-toggled" without reactions');
      const reactions = frame.reactions as ReactionRecord[];
      if (isOpen(channelId)) store.setReactions(messageId, toRealtimeReactions(reactions, currentUserId()));
      hub.emit("reactionToggled", channelId, messageId, reactions);
      return;
    }
    case "message-pinned":
      hub.emit("messagePinned", text(frame, "channelId"), record<PinEvent>(frame, "pin"));
      return;
    case "message-unpinned":
      hub.emit("messageUnpinned", text(frame, "channelId"), id(frame, "messageId", frame.type));
      return;
    case "attachment-transcode-updated": {
      const channelId = text(frame, "channelId");
      const attachment = record<TranscodeAttachment>(frame, "attachment");
      const messageIds = idList(frame.messageIds);
      if (isOpen(channelId)) store.updateAttachmentTranscode(attachment, messageIds);
      hub.emit(
        "attachmentTranscodeUpdated",
        channelId,
        attachment,
        messageIds,
        idList(frame.threadReplyIds),
        idList(frame.parentMessageIds),
      );
      return;
    }
    case "call-ringing-stopped":
      hub.emit(
        "callRingingStopped",
        text(frame, "channelId"),
        id(frame, "callId", frame.type),
        typeof frame.reason === "string" ? frame.reason : "",
      );
      return;
    case "joined": {
      const channelId = frame.channelId;
      if (typeof channelId === "string" && isOpen(channelId)) void store.catchUpOpenChannel(channelId);
      return;
    }
    case "error":
      console.error("[WS] Error:", frame.error);
      return;
    default:
      // "authenticated" and "presence-batch" are the socket client's own.
      return;
  }
}

/** "message_updated": new blocks and poll state of a bot or poll message, in either form. */
function applyStructuredUpdate(frame: Frame, store: ChannelStore): void {
  let update: Record<string, unknown>;
  if (isRecord(frame.payload) && isId(frame.payload.messageId)) {
    update = { ...frame.payload, messageId: String(frame.payload.messageId) };
  } else if (isId(frame.messageId)) {
    update = { messageId: String(frame.messageId), blocks: frame.blocks, pollData: frame.pollData };
  } else {
    console.warn("[WS] Ignoring malformed message_updated event");
    return;
  }
  const messageId = update.messageId as string;
  const patch: Partial<ChatMessage> = {};
  if (update.blocks !== undefined) {
    const blocks = typeof update.blocks === "string" ? JSON.parse(update.blocks) : update.blocks;
    patch.blocks = blocks ?? undefined;
  }
  if (isRecord(update.pollData)) {
    const pollData = update.pollData as PollData;
    patch.pollData = {
      ...pollData,
      options: Array.isArray(pollData.options) ? pollData.options.map((option) => ({ ...option })) : [],
    };
  }
  if (Object.keys(patch).length > 0 && store.hasMessage(messageId)) store.updateMessage(messageId, patch);
}

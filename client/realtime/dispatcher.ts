// The one place where a server frame becomes changes: it updates every store that caches what
// the frame concerns (the channel timelines, the board store, the user cache), then raises the
// frame's event for the views and controllers that listen.
import {
  type AttachmentTranscode,
  type ChatMessage,
  type MembershipChange,
  type PollData,
  type ProfileChange,
  type ReactionSummary,
  recordList,
  toAttachmentTranscode,
  toEventPin,
  toMessage,
  toMessageEdit,
  toPresenceEntry,
  toProfileChange,
  toRealtimeReactions,
  toThreadReply,
} from "@client/shared/records";
import type { BoardEvent, CallEventKind, ChatEventHub } from "./events";
import {
  type CallFrameType,
  type ChatServerFrame,
  isBoardFrame,
  isUnknownFrame,
  MalformedFrame,
  type ParsedServerFrame,
  parseServerFrame,
  type StructuredUpdate,
} from "./protocol";

/** The channel timelines, open or cached, as the chat area's channel store keeps them. */
export interface TimelineTarget {
  getSnapshot(): { channelId: string | null; currentUserId: string | null };
  hasMessage(channelId: string, messageId: string): boolean;
  /** Stores a pushed message and drops the optimistic entry (by author, text and time) it confirms. */
  upsertMessageReplacingOptimisticMatch(
    channelId: string,
    message: ChatMessage,
    match: { userId: string; text: string; serverTimestamp: number },
  ): void;
  /** A frame with this sequence number arrived for the channel. */
  frameReceived(channelId: string, seq: number): void;
  updateMessage(channelId: string, messageId: string, patch: Partial<ChatMessage>): void;
  deleteMessage(channelId: string, messageId: string): void;
  setReactions(channelId: string, messageId: string, reactions: ReactionSummary[]): void;
  incrementThreadCount(channelId: string, messageId: string, userId: string): void;
  decrementThreadCount(channelId: string, messageId: string): void;
  updateAttachmentTranscode(channelId: string, attachment: AttachmentTranscode, messageIds: string[]): void;
  /** The service confirmed the subscription ("joined"). */
  subscriptionConfirmed(channelId: string): void;
  /** Fetches what the open channel missed before its subscription was confirmed. */
  catchUpOpenChannel(channelId: string): Promise<unknown>;
}

/** The stores a frame may change. */
export interface DispatchTargets {
  timeline: TimelineTarget;
  /** Takes every board event ("task-..."). */
  boards?: { applyServerEvent(event: BoardEvent): void };
  /** The session's cache of user records, which a new name updates before anyone hears of it. */
  users?: { applyProfile(change: ProfileChange): void };
  /** The parent of a reply the thread lists hold, when a "thread-deleted" frame does not name it. */
  replyParent?: (channelId: string, replyId: string) => string | null;
}

export interface DispatchContext extends DispatchTargets {
  /** Frame types already reported as unknown; each is reported once. */
  unknownTypes: Set<string>;
}

const callEvents: Record<CallFrameType, CallEventKind> = {
  "call-started": "callStarted",
  "call-updated": "callUpdated",
  "call-joined": "callJoined",
  "call-left": "callLeft",
  "call-declined": "callDeclined",
  "call-missed": "callMissed",
  "call-ended": "callEnded",
};

const membershipRoles = new Set(["owner", "admin", "member"]);

/** Reads a frame's text and dispatches it; a frame that cannot be read is logged and dropped. */
export function dispatchServerMessage(raw: string, hub: ChatEventHub, context: DispatchContext): void {
  let frame: ParsedServerFrame;
  try {
    frame = parseServerFrame(raw);
  } catch (error) {
    console.error("[WS] Failed to process message:", error);
    return;
  }
  dispatchServerFrame(frame, hub, context);
}

/**
 * Turns one typed server frame into store updates and hub events. The records a frame carries
 * are normalised here, once; the stores and every listener get the same client records.
 * Timeline frames update the timeline of the channel they name, open or cached, before the
 * hub event is raised.
 */
export function dispatchServerFrame(
  frame: ParsedServerFrame,
  hub: ChatEventHub,
  context: DispatchContext,
): void {
  try {
    if (isUnknownFrame(frame)) {
      if (!context.unknownTypes.has(frame.unknownType)) {
        context.unknownTypes.add(frame.unknownType);
        console.warn("[WS] Ignoring frame of unknown type:", frame.unknownType);
      }
      return;
    }
    if (isBoardFrame(frame)) {
      context.boards?.applyServerEvent(frame);
      return;
    }
    route(frame, hub, context);
  } catch (error) {
    console.error("[WS] Failed to process message:", error);
  }
}

function route(frame: ChatServerFrame, hub: ChatEventHub, context: DispatchContext): void {
  const store = context.timeline;
  const currentUserId = () => store.getSnapshot().currentUserId;
  // The open channel warns about a message it lacks; a cached channel keeps only its newest
  // messages, so a frame about an older one is expected there and skipped quietly.
  const applies = (channelId: string, messageId: string) =>
    channelId === store.getSnapshot().channelId || store.hasMessage(channelId, messageId);

  switch (frame.type) {
    case "authenticated":
      // The socket's own: it has completed the handshake.
      return;
    case "presence-batch":
      hub.emit("presenceBatch", recordList(frame.users, toPresenceEntry));
      return;
    case "unread-count-update":
      hub.emit("unread", frame.channelId, frame.unreadCount, frame.lastMessageSeq);
      return;
    case "unread-count-batch":
      for (const update of frame.updates) {
        hub.emit("unread", update.channelId, update.unreadCount, update.lastMessageSeq);
      }
      return;
    case "mark-read-ack":
      hub.emit("unread", frame.channelId, frame.unreadCount, frame.lastReadSeq);
      return;
    case "channel-deleted":
      // The socket client has dropped the channel from its subscriptions already.
      hub.emit("channelDeleted", frame.channelId);
      return;
    case "channel-membership-added":
      hub.emit("channelMembershipAdded", frame.channelId, frame.orgId);
      return;
    case "workspace-access-revoked":
      hub.emit("workspaceAccessRevoked", frame.orgId, frame.replacementToken, frame.replacementOrgId);
      return;
    case "workspace-membership-changed":
      if (frame.role !== null && membershipRoles.has(frame.role)) {
        if (frame.orgId === null) throw new MalformedFrame('"workspace-membership-changed" without orgId');
        hub.emit("membershipChanged", { orgId: frame.orgId, role: frame.role as MembershipChange["role"] });
      }
      return;
    case "user-profile-updated": {
      const change = toProfileChange(frame.user);
      context.users?.applyProfile(change);
      hub.emit("userProfileUpdated", frame.orgId, change);
      return;
    }
    case "notification":
      hub.emit("notification", frame.title, frame.body);
      return;
    case "activity-added":
      hub.emit("activityAdded");
      return;
    case "message": {
      const { channelId } = frame;
      const message = toMessage(frame.message, currentUserId());
      if (!store.hasMessage(channelId, message.id)) {
        store.upsertMessageReplacingOptimisticMatch(channelId, message, {
          userId: message.userId,
          text: message.text,
          serverTimestamp: message.timestamp,
        });
      }
      store.frameReceived(channelId, message.messageSeq ?? 0);
      hub.emit("message", channelId, message);
      return;
    }
    case "message-edited": {
      const { channelId } = frame;
      const edit = toMessageEdit(frame.message);
      if (applies(channelId, edit.id))
        store.updateMessage(channelId, edit.id, { text: edit.text, edited: true });
      hub.emit("messageEdit", channelId, edit);
      return;
    }
    case "message_updated":
      applyStructuredUpdate(frame.channelId ?? store.getSnapshot().channelId, frame.update, store);
      return;
    case "message-deleted":
      store.deleteMessage(frame.channelId, frame.messageId);
      hub.emit("messageDelete", frame.channelId, frame.messageId);
      return;
    case "thread-added": {
      const { channelId } = frame;
      const reply = toThreadReply(frame.thread);
      if (reply.parentMessageId !== "" && applies(channelId, reply.parentMessageId)) {
        store.incrementThreadCount(channelId, reply.parentMessageId, reply.userId);
      }
      hub.emit("threadAdded", channelId, reply);
      return;
    }
    case "thread-edited":
      hub.emit("threadEdited", frame.channelId, toThreadReply(frame.thread));
      return;
    case "thread-deleted": {
      const { channelId } = frame;
      const parentMessageId =
        frame.parentMessageId ?? context.replyParent?.(channelId, frame.threadId) ?? null;
      if (parentMessageId !== null && applies(channelId, parentMessageId)) {
        store.decrementThreadCount(channelId, parentMessageId);
      }
      hub.emit("threadDeleted", channelId, frame.threadId);
      return;
    }
    case "reaction-toggled": {
      const { channelId, messageId } = frame;
      const reactions = toRealtimeReactions(frame.reactions, currentUserId());
      if (applies(channelId, messageId)) store.setReactions(channelId, messageId, reactions);
      hub.emit("reactionToggled", channelId, messageId, reactions);
      return;
    }
    case "message-pinned":
      // Pins are not part of a timeline: the pin list of a channel is loaded whenever it opens.
      hub.emit("messagePinned", frame.channelId, toEventPin(frame.pin));
      return;
    case "message-unpinned":
      hub.emit("messageUnpinned", frame.channelId, frame.messageId);
      return;
    case "attachment-transcode-updated": {
      const attachment = toAttachmentTranscode(frame.attachment);
      store.updateAttachmentTranscode(frame.channelId, attachment, frame.messageIds);
      hub.emit(
        "attachmentTranscodeUpdated",
        frame.channelId,
        attachment,
        frame.messageIds,
        frame.threadReplyIds,
        frame.parentMessageIds,
      );
      return;
    }
    case "call-started":
    case "call-updated":
    case "call-joined":
    case "call-left":
    case "call-declined":
    case "call-missed":
    case "call-ended":
      hub.emit(callEvents[frame.type], frame.channelId, frame.call);
      return;
    case "call-ringing-stopped":
      hub.emit("callRingingStopped", frame.channelId, frame.callId, frame.reason);
      return;
    case "joined":
      if (frame.channelId !== null) {
        store.subscriptionConfirmed(frame.channelId);
        hub.emit("subscribed", frame.channelId);
      }
      if (frame.channelId !== null && frame.channelId === store.getSnapshot().channelId) {
        void store.catchUpOpenChannel(frame.channelId);
      }
      return;
    case "error":
      console.error("[WS] Error:", frame.error);
      return;
    default: {
      const unhandled: never = frame;
      throw new MalformedFrame(`unhandled frame ${JSON.stringify(unhandled)}`);
    }
  }
}

/** "message_updated": new blocks and poll state of a bot or poll message. */
function applyStructuredUpdate(
  channelId: string | null,
  update: StructuredUpdate | null,
  store: TimelineTarget,
): void {
  if (update === null) {
    console.warn("[WS] Ignoring malformed message_updated event");
    return;
  }
  const patch: Partial<ChatMessage> = {};
  if (update.blocks !== undefined) patch.blocks = update.blocks ?? undefined;
  if (update.pollData !== null && typeof update.pollData === "object" && !Array.isArray(update.pollData)) {
    const pollData = update.pollData as PollData;
    patch.pollData = {
      ...pollData,
      options: Array.isArray(pollData.options) ? pollData.options.map((option) => ({ ...option })) : [],
    };
  }
  if (channelId === null || Object.keys(patch).length === 0) return;
  if (store.hasMessage(channelId, update.messageId)) store.updateMessage(channelId, update.messageId, patch);
}

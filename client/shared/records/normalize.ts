import { CDN_BASE_URL } from "@client/core/endpoints";
import type {
  Attachment,
  AttachmentTranscode,
  BookmarkSummary,
  BookmarkSummaryRecord,
  Call,
  Channel,
  ChannelPin,
  ChannelPinRecord,
  ChannelRecord,
  ChatMessage,
  CurrentUser,
  MemberRecord,
  MessageEdit,
  MessageRecord,
  OrgMember,
  PinEvent,
  PinSummary,
  PinSummaryRecord,
  PresenceEntry,
  PresenceRecord,
  PresenceState,
  ProfileChange,
  ReactionSummary,
  ThreadReply,
  ThreadReplyRecord,
  TranscodeAttachmentRecord,
  UserRecord,
} from "./types";

type Fields = Record<string, unknown>;

function isRecord(value: unknown): value is Fields {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** A number as is; a string parsed as a base-10 integer; anything else (or junk) the fallback. */
export function integerOrText(value: unknown, fallback = 0): number {
  if (typeof value === "number") return Number.isFinite(value) ? value : fallback;
  if (typeof value === "string") {
    const parsed = Number.parseInt(value.trim(), 10);
    return Number.isNaN(parsed) ? fallback : parsed;
  }
  return fallback;
}

/** Structured JSON as is; a string holding JSON parsed; absent, null or unparsable the fallback. */
export function jsonOrText(value: unknown, fallback: unknown): unknown {
  if (value === null || value === undefined) return fallback;
  if (typeof value !== "string") return value;
  try {
    const parsed: unknown = JSON.parse(value);
    return parsed ?? fallback;
  } catch {
    return fallback;
  }
}

function jsonArray(value: unknown): unknown[] {
  const parsed = jsonOrText(value, []);
  return Array.isArray(parsed) ? parsed : [];
}

function firstDefined(record: Fields, ...names: string[]): unknown {
  for (const name of names) {
    const value = record[name];
    if (value !== undefined && value !== null) return value;
  }
  return undefined;
}

function optionalText(value: unknown): string | null {
  return typeof value === "string" ? value : null;
}

function idText(value: unknown): string {
  return typeof value === "number" || typeof value === "string" ? String(value) : "";
}

function isId(value: unknown): value is string | number {
  return typeof value === "string" || (typeof value === "number" && Number.isFinite(value));
}

function textList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((item) => typeof item === "string") : [];
}

/**
 * The sequence number of a message record: its id when that is a positive number, else
 * `message_seq` / `messageSeq`; undefined when none is above 0.
 */
export function recordMessageSeq(record: MessageRecord): number | undefined {
  if (typeof record.id === "number" && Number.isFinite(record.id) && record.id > 0) return record.id;
  const seq = integerOrText(record.message_seq ?? record.messageSeq, 0);
  return seq > 0 ? seq : undefined;
}

export function toAttachment(record: Fields): Attachment {
  const key = idText(record.key);
  const url = record.url;
  return {
    id: idText(record.id),
    key,
    url: typeof url === "string" && url !== "" ? url : key ? `${CDN_BASE_URL}/${key}` : "",
    name: typeof record.name === "string" ? record.name : "",
    size: integerOrText(record.size, 0),
    contentType: String(firstDefined(record, "content_type", "contentType") ?? ""),
    bucket: optionalText(record.bucket) ?? undefined,
    uploadedBy: optionalText(firstDefined(record, "uploaded_by", "uploadedBy")) ?? undefined,
    uploadedAt: firstDefined(record, "uploaded_at", "uploadedAt", "created_at") as
      | string
      | number
      | undefined,
    transcodedUrl: optionalText(firstDefined(record, "transcoded_url", "transcodedUrl")),
    transcodedContentType: optionalText(
      firstDefined(record, "transcoded_content_type", "transcodedContentType"),
    ),
    transcodeStatus: optionalText(firstDefined(record, "transcode_status", "transcodeStatus")),
    transcodeError: optionalText(firstDefined(record, "transcode_error", "transcodeError")),
  };
}

function reactionEntry(record: Fields, count: number, userIds: string[], currentUserId: string | null) {
  return {
    emoji: String(record.emoji ?? ""),
    count,
    userIds,
    hasCurrentUser: currentUserId !== null && userIds.includes(currentUserId),
  };
}

/** Reaction aggregates of a message record (`reactions_agg`). */
export function toReactionSummaries(value: unknown, currentUserId: string | null): ReactionSummary[] {
  return jsonArray(value)
    .filter(isRecord)
    .map((entry) =>
      reactionEntry(
        entry,
        integerOrText(entry.count, 0),
        textList(entry.userIds ?? entry.user_ids),
        currentUserId,
      ),
    );
}

/** The reaction list of a realtime frame: counts as plain numbers, user ids as sent. */
export function toRealtimeReactions(
  list: readonly unknown[],
  currentUserId: string | null,
): ReactionSummary[] {
  if (!Array.isArray(list)) throw new TypeError("reactions is not a list");
  return list.filter(isRecord).map((entry) => {
    const count = Number(entry.count);
    return reactionEntry(entry, Number.isFinite(count) ? count : 0, textList(entry.userIds), currentUserId);
  });
}

/** Recomputes `hasCurrentUser` for another current user, copying every entry. */
export function withCurrentUser(
  reactions: ReactionSummary[],
  currentUserId: string | null,
): ReactionSummary[] {
  return reactions.map((reaction) => ({
    ...reaction,
    userIds: [...reaction.userIds],
    hasCurrentUser: currentUserId !== null && reaction.userIds.includes(currentUserId),
  }));
}

export function toMessage(record: MessageRecord, currentUserId: string | null): ChatMessage {
  if (!isRecord(record)) throw new TypeError("message record is not an object");
  // One literal with every field: built from a spread, messages took twice the memory and
  // sorted several times slower (measured by scripts/bench-timeline).
  const message: ChatMessage = {
    id: idText(record.id),
    text: typeof record.text === "string" ? record.text : "",
    userId: idText(record.user_id),
    timestamp: integerOrText(record.timestamp, 0),
    edited: record.edited === true,
    deleted: record.deleted === true,
    attachments: jsonArray(record.attachments_agg ?? record.attachments)
      .filter(isRecord)
      .map(toAttachment),
    reactions: toReactionSummaries(record.reactions_agg, currentUserId),
    threadCount: integerOrText(record.thread_count, 0),
    threadParticipantIds: textList(jsonOrText(record.thread_participant_ids, [])),
    isBot: record.is_bot === true,
    botName: optionalText(firstDefined(record, "bot_name", "botName")),
    botAvatarUrl: optionalText(firstDefined(record, "bot_avatar_url", "botAvatarUrl")),
  };
  const seq = recordMessageSeq(record);
  if (seq !== undefined) message.messageSeq = seq;
  const blocks = jsonOrText(record.blocks, null);
  if (blocks !== null) message.blocks = blocks;
  const pollData = record.poll_data ?? record.pollData;
  if (pollData !== undefined && pollData !== null) message.pollData = pollData;
  if (typeof record.client_message_id === "string" && record.client_message_id !== "")
    message.clientMessageId = record.client_message_id;
  return message;
}

export function toThreadReply(record: ThreadReplyRecord): ThreadReply {
  const reply: ThreadReply = {
    id: idText(record.id),
    parentMessageId: idText(record.parent_message_id),
    text: typeof record.text === "string" ? record.text : "",
    userId: idText(record.user_id),
    timestamp: integerOrText(record.timestamp, 0),
    edited: record.edited === true,
    deleted: record.deleted === true,
    attachments: Array.isArray(record.attachments) ? record.attachments : [],
    reactions: Array.isArray(record.reactions) ? record.reactions : [],
    author: record.author ?? null,
  };
  const clientMessageId = optionalText(firstDefined(record, "client_message_id", "clientMessageId"));
  if (clientMessageId) reply.clientMessageId = clientMessageId;
  return reply;
}

/** "message-edited": the message's id and new text. */
export function toMessageEdit(record: MessageRecord): MessageEdit {
  return { id: idText(record.id), text: typeof record.text === "string" ? record.text : "" };
}

/** A presence record; a state the client does not know is "unknown". */
export function toPresenceEntry(record: PresenceRecord): PresenceEntry {
  return { userId: idText(record.userId), presence: normalizePresence(record.presence) };
}

const TRANSCODE_FIELDS = [
  ["transcodedUrl", "transcoded_url"],
  ["transcodedContentType", "transcoded_content_type"],
  ["transcodeStatus", "transcode_status"],
  ["transcodeError", "transcode_error"],
] as const;

/** The attachment of a transcode update: only the fields it brings, in either casing. */
export function toAttachmentTranscode(record: TranscodeAttachmentRecord): AttachmentTranscode {
  const update: AttachmentTranscode = { id: idText(record.id) };
  for (const [camel, snake] of TRANSCODE_FIELDS) {
    const value = record[camel] ?? record[snake];
    if (value !== undefined) update[camel] = typeof value === "string" ? value : null;
  }
  return update;
}

/** Bootstrap pages are keyed by id: a later record with the same id replaces an earlier one. */
export function toMessageMap(
  records: MessageRecord[],
  currentUserId: string | null,
): Map<string, ChatMessage> {
  const messages = new Map<string, ChatMessage>();
  for (const record of records) {
    const message = toMessage(record, currentUserId);
    messages.set(message.id, message);
  }
  return messages;
}

/**
 * A fresh reaction list in the previous display order: emoji seen before keep their places,
 * new ones follow in their fresh order, missing ones disappear. Every entry is a copy.
 */
export function mergeReactionOrder(
  previous: ReactionSummary[] | undefined,
  fresh: ReactionSummary[],
): ReactionSummary[] {
  const copy = (reaction: ReactionSummary) => ({ ...reaction, userIds: [...reaction.userIds] });
  if (fresh.length <= 1 || !previous || previous.length === 0) return fresh.map(copy);
  const byEmoji = new Map(fresh.map((reaction) => [reaction.emoji, reaction]));
  const kept = previous.filter((reaction) => byEmoji.has(reaction.emoji)).map((r) => byEmoji.get(r.emoji)!);
  const seen = new Set(kept.map((reaction) => reaction.emoji));
  return [...kept, ...fresh.filter((reaction) => !seen.has(reaction.emoji))].map(copy);
}

export type ReactionOp = "add" | "remove";

/** The current user's own reaction applied before the service confirms it. */
export function applyLocalReaction(
  reactions: ReactionSummary[],
  emoji: string,
  op: ReactionOp,
  userId: string,
): ReactionSummary[] {
  const index = reactions.findIndex((reaction) => reaction.emoji === emoji);
  const current = index >= 0 ? reactions[index] : undefined;
  const listed = current?.userIds.includes(userId) ?? false;
  if (op === "add") {
    if (!current) return [...reactions, { emoji, count: 1, userIds: [userId], hasCurrentUser: true }];
    if (listed) return reactions;
    const added = {
      ...current,
      count: current.count + 1,
      userIds: [...current.userIds, userId],
      hasCurrentUser: true,
    };
    return reactions.map((reaction, i) => (i === index ? added : reaction));
  }
  if (!current || !listed) return reactions;
  const userIds = current.userIds.filter((id) => id !== userId);
  const count = Math.max(0, current.count - 1);
  if (count === 0 || userIds.length === 0) return reactions.filter((_, i) => i !== index);
  const removed = { ...current, count, userIds, hasCurrentUser: false };
  return reactions.map((reaction, i) => (i === index ? removed : reaction));
}

/** An integer-or-text field that may be absent: undefined when absent or unparsable. */
function optionalInteger(value: unknown): number | undefined {
  const parsed = integerOrText(value, Number.NaN);
  return Number.isNaN(parsed) ? undefined : parsed;
}

/**
 * A channel record in the client's field names. An empty `org_id` takes `fallbackOrgId`
 * (the active workspace) when one is given.
 */
export function toChannel(record: ChannelRecord, fallbackOrgId?: string | null): Channel {
  if (!isRecord(record)) throw new TypeError("channel record is not an object");
  const channel: Channel = {
    id: idText(record.id),
    name: typeof record.name === "string" ? record.name : "",
    description: optionalText(record.description),
    isPublic: record.is_public === true,
    isDm: record.is_dm === true,
    orgId: optionalText(record.org_id) || fallbackOrgId || "",
    createdAt: optionalText(record.created_at) ?? "",
    unreadCount: integerOrText(record.unread_count, 0),
    lastReadAt: optionalText(record.last_read_at),
  };
  const dmName = optionalText(record.dm_other_user_name);
  if (dmName !== null) channel.dmOtherUserName = dmName;
  const dmEmail = optionalText(record.dm_other_user_email);
  if (dmEmail !== null) channel.dmOtherUserEmail = dmEmail;
  const lastReadSeq = optionalInteger(record.last_read_seq);
  if (lastReadSeq !== undefined) channel.lastReadSeq = lastReadSeq;
  if (isId(record.last_message_id)) channel.lastMessageId = String(record.last_message_id);
  const lastSeq = optionalInteger(record.last_message_seq);
  if (lastSeq !== undefined) channel.lastMessageSeq = lastSeq;
  const lastText = optionalText(record.last_message_text);
  if (lastText !== null) channel.lastMessageText = lastText;
  const lastUser = optionalText(record.last_message_user_id);
  if (lastUser !== null) channel.lastMessageUserId = lastUser;
  const lastTime = optionalInteger(record.last_message_timestamp);
  if (lastTime !== undefined) channel.lastMessageTimestamp = lastTime;
  return channel;
}

/** What a channel record learns from a message posted in it (its newest). */
export function lastMessageFields(
  message: ChatMessage,
): Pick<
  Channel,
  "lastMessageId" | "lastMessageText" | "lastMessageUserId" | "lastMessageTimestamp" | "lastMessageSeq"
> {
  const fields: ReturnType<typeof lastMessageFields> = {
    lastMessageId: message.id,
    lastMessageText: message.text,
  };
  // A record without author or time leaves what the channel knew.
  if (message.userId !== "") fields.lastMessageUserId = message.userId;
  if (message.timestamp !== 0) fields.lastMessageTimestamp = message.timestamp;
  if (message.messageSeq !== undefined) fields.lastMessageSeq = message.messageSeq;
  return fields;
}

/** A member record; presence is unknown until the presence query or a batch says otherwise. */
export function toOrgMember(record: MemberRecord): OrgMember {
  return {
    id: idText(record.id),
    email: optionalText(record.email) ?? "",
    firstName: optionalText(record.first_name) ?? "",
    lastName: optionalText(record.last_name) ?? "",
    presence: normalizePresence(record.presence),
  };
}

/** The user a "user-profile-updated" frame names, with their new name. */
export function toProfileChange(record: MemberRecord): ProfileChange {
  return {
    id: idText(record.id),
    email: optionalText(record.email) ?? "",
    firstName: optionalText(record.first_name) ?? "",
    lastName: optionalText(record.last_name) ?? "",
  };
}

export function toCurrentUser(record: UserRecord): CurrentUser {
  const user: CurrentUser = {
    id: idText(record.id),
    email: optionalText(record.email) ?? "",
    firstName: optionalText(record.first_name) ?? "",
    lastName: optionalText(record.last_name) ?? "",
    timezone: optionalText(record.timezone),
  };
  const createdAt = optionalText(record.created_at);
  if (createdAt !== null) user.createdAt = createdAt;
  return user;
}

export function toChannelPin(record: ChannelPinRecord): ChannelPin {
  return {
    id: idText(record.id),
    messageId: idText(record.message_id),
    pinnedBy: idText(record.pinned_by),
    pinnedAt: isId(record.pinned_at) ? record.pinned_at : "",
    messageText: optionalText(record.message_text),
    messageDeleted: typeof record.message_deleted === "boolean" ? record.message_deleted : null,
    messageUserId: optionalText(record.message_user_id),
  };
}

export function toPinSummary(record: PinSummaryRecord): PinSummary {
  return {
    pinId: idText(record.pin_id),
    channelId: idText(record.channel_id),
    channelName: optionalText(record.channel_name) ?? "",
    messageId: idText(record.message_id),
    messageText: optionalText(record.message_text),
    messageDeleted: record.message_deleted === true,
    pinnedAt: isId(record.pinned_at) ? record.pinned_at : "",
  };
}

export function toBookmarkSummary(record: BookmarkSummaryRecord): BookmarkSummary {
  return {
    bookmarkId: idText(record.bookmark_id),
    channelId: idText(record.channel_id),
    channelName: optionalText(record.channel_name) ?? "",
    messageId: idText(record.message_id),
    messageText: optionalText(record.message_text),
    messageDeleted: record.message_deleted === true,
    createdAt: isId(record.created_at) ? record.created_at : "",
  };
}

/** A list field of an answer, each entry normalised; a missing or malformed list is empty. */
export function recordList<R, T>(value: unknown, convert: (record: R) => T): T[] {
  return Array.isArray(value) ? value.filter(isRecord).map((entry) => convert(entry as R)) : [];
}

export function channelDisplayName(channel: Channel): string {
  if (!channel.isDm) return channel.name;
  return channel.dmOtherUserName || channel.dmOtherUserEmail || channel.name.replace(/^DM-/, "");
}

/** The newest sequence number of a channel, 0 when it carries none. */
export function channelNewestSeq(channel: Channel): number {
  const lastId = integerOrText(channel.lastMessageId, 0);
  if (lastId > 0) return lastId;
  return channel.lastMessageSeq ?? 0;
}

/** The assistant channel is never listed among the regular channels. */
export function isAssistantChannel(channel: Pick<Channel, "isDm" | "name">): boolean {
  return !channel.isDm && channel.name.toLowerCase() === "assistant";
}

export function normalizePresence(value: unknown): PresenceState {
  return value === "online" || value === "away" || value === "offline" ? value : "unknown";
}

export function isActiveCall(call: Pick<Call, "status"> | null | undefined): boolean {
  return call?.status === "ringing" || call?.status === "live";
}

/** The pin of a "message-pinned" frame; its message fields are not known yet. */
export function toEventPin(pin: PinEvent): ChannelPin {
  return {
    id: idText(pin.id),
    messageId: idText(pin.messageId),
    pinnedBy: idText(pin.pinnedBy),
    pinnedAt: isId(pin.pinnedAt) ? pin.pinnedAt : "",
    messageText: null,
    messageDeleted: null,
    messageUserId: null,
  };
}

/** A pin announced by "message-pinned" goes first. */
export function addPinFromEvent(pins: ChannelPin[], pin: ChannelPin): ChannelPin[] {
  return [pin, ...pins];
}

export function removeUnpinned(pins: ChannelPin[], messageId: string | number): ChannelPin[] {
  return pins.filter((pin) => pin.messageId !== String(messageId));
}

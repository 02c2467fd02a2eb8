// Chat entities as the services send them (snake_case "...Record" types) and as the client
// holds them (camelCase). Wire records are read through the normalisers in normalize.ts only.

/** A value that is a number, or a string holding one. */
export type IntegerOrText = number | string | null | undefined;

/** A channel or a direct message as the service sends it. */
export interface ChannelRecord {
  id: string;
  name: string;
  description?: string | null;
  is_public?: boolean;
  is_dm?: boolean;
  dm_other_user_name?: string | null;
  dm_other_user_email?: string | null;
  org_id?: string | null;
  created_at?: string;
  unread_count?: IntegerOrText;
  last_read_at?: string | null;
  last_read_seq?: IntegerOrText;
  last_message_id?: IntegerOrText;
  last_message_seq?: IntegerOrText;
  last_message_text?: string | null;
  last_message_user_id?: string | null;
  last_message_timestamp?: IntegerOrText;
  [field: string]: unknown;
}

/**
 * A channel or a direct message as the client holds it. The integer-or-text fields of the
 * record are numbers here; they are absent when the service sent none (or junk).
 */
export interface Channel {
  id: string;
  name: string;
  description: string | null;
  isPublic: boolean;
  isDm: boolean;
  dmOtherUserName?: string;
  dmOtherUserEmail?: string;
  orgId: string;
  createdAt: string;
  unreadCount: number;
  lastReadAt: string | null;
  lastReadSeq?: number;
  /** Decimal text, like every message identifier in the client. */
  lastMessageId?: string;
  lastMessageSeq?: number;
  lastMessageText?: string;
  lastMessageUserId?: string;
  lastMessageTimestamp?: number;
}

/** A message as the service sends it: in pages, in the send answer and in realtime frames. */
export interface MessageRecord {
  id: number | string;
  message_seq?: IntegerOrText;
  messageSeq?: IntegerOrText;
  text?: string | null;
  user_id?: string;
  timestamp?: IntegerOrText;
  edited?: boolean;
  deleted?: boolean;
  attachments_agg?: unknown;
  attachments?: unknown;
  reactions_agg?: unknown;
  thread_count?: IntegerOrText;
  thread_participant_ids?: unknown;
  blocks?: unknown;
  is_bot?: boolean;
  bot_name?: string | null;
  botName?: string | null;
  bot_avatar_url?: string | null;
  botAvatarUrl?: string | null;
  poll_data?: PollData;
  pollData?: PollData;
  /** The id the sender's client gave the send; absent when it gave none. */
  client_message_id?: string | null;
  [field: string]: unknown;
}

/** What "message-edited" changes of a message. */
export interface MessageEdit {
  id: string;
  text: string;
}

export interface Attachment {
  id: string;
  key: string;
  url: string;
  name: string;
  size: number;
  contentType: string;
  bucket?: string;
  uploadedBy?: string;
  uploadedAt?: string | number;
  transcodedUrl: string | null;
  transcodedContentType: string | null;
  transcodeStatus: string | null;
  transcodeError: string | null;
}

/** A transcode update's attachment as the service sends it, in either field casing. */
export type TranscodeAttachmentRecord = Record<string, unknown> & { id?: string | number };

/** The fields a transcode update brings for one attachment; a field it lacks is absent. */
export interface AttachmentTranscode {
  id: string;
  transcodedUrl?: string | null;
  transcodedContentType?: string | null;
  transcodeStatus?: string | null;
  transcodeError?: string | null;
}

export interface ReactionSummary {
  emoji: string;
  count: number;
  userIds: string[];
  hasCurrentUser: boolean;
}

/** Reaction entry of the service (aggregates, reaction lists and realtime frames). */
export interface ReactionRecord {
  emoji: string;
  count?: IntegerOrText;
  userIds?: string[];
  user_ids?: string[];
}

/** Client-only fields of entries the user sent from this client. */
export interface LocalSendState {
  _optimistic?: boolean;
  _failed?: boolean;
  _error?: string;
  _attachmentIds?: string[];
}

export interface ChatMessage extends LocalSendState {
  id: string;
  text: string;
  userId: string;
  timestamp: number;
  messageSeq?: number;
  edited: boolean;
  deleted: boolean;
  attachments: Attachment[];
  reactions: ReactionSummary[];
  threadCount: number;
  threadParticipantIds: string[];
  blocks?: unknown;
  isBot: boolean;
  botName: string | null;
  botAvatarUrl: string | null;
  pollData?: PollData;
  /**
   * The id the sending client made for the send. A local entry and the service's record of
   * it carry the same one, which is how the two are told to be one message.
   */
  clientMessageId?: string;
}

export interface ThreadReplyRecord {
  id: number | string;
  parent_message_id?: number | string;
  text?: string;
  user_id?: string;
  timestamp?: IntegerOrText;
  edited?: boolean;
  deleted?: boolean;
  attachments?: unknown[];
  reactions?: unknown[];
  author?: unknown;
  [field: string]: unknown;
}

export interface ThreadReply extends LocalSendState {
  id: string;
  /** The id the sending client made for the send, when it made one. */
  clientMessageId?: string;
  parentMessageId: string;
  text: string;
  userId: string;
  timestamp: number;
  edited: boolean;
  deleted: boolean;
  attachments: unknown[];
  reactions: unknown[];
  author: unknown;
}

/** A pin of a channel as `fetchChannelPins` sends it. */
export interface ChannelPinRecord {
  id: string;
  message_id: string | number;
  pinned_by?: string;
  pinned_at?: string | number;
  message_text?: string | null;
  message_deleted?: boolean | null;
  message_user_id?: string | null;
}

export interface ChannelPin {
  id: string;
  messageId: string;
  pinnedBy: string;
  pinnedAt: string | number;
  messageText: string | null;
  messageDeleted: boolean | null;
  messageUserId: string | null;
}

/** The pin object of a "message-pinned" frame, as sent. */
export interface PinEvent {
  id: string;
  messageId: string | number;
  pinnedBy: string;
  pinnedAt: string | number;
}

/** A pin of any channel as `fetchAllPins` sends it. */
export interface PinSummaryRecord {
  pin_id: string;
  channel_id: string;
  channel_name?: string;
  message_id: string | number;
  message_text?: string | null;
  message_deleted?: boolean;
  pinned_at?: string | number;
}

export interface PinSummary {
  pinId: string;
  channelId: string;
  channelName: string;
  messageId: string;
  messageText: string | null;
  messageDeleted: boolean;
  pinnedAt: string | number;
}

/** A bookmark as `fetchAllBookmarks` sends it. */
export interface BookmarkSummaryRecord {
  bookmark_id: string;
  channel_id: string;
  channel_name?: string;
  message_id: string | number;
  message_text?: string | null;
  message_deleted?: boolean;
  created_at?: string | number;
}

export interface BookmarkSummary {
  bookmarkId: string;
  channelId: string;
  channelName: string;
  messageId: string;
  messageText: string | null;
  messageDeleted: boolean;
  createdAt: string | number;
}

export type PresenceState = "online" | "away" | "offline" | "unknown";

/** A user's presence as the service sends it (presence queries and "presence-batch"). */
export interface PresenceRecord {
  userId: string;
  presence: string;
}

export interface PresenceEntry {
  userId: string;
  presence: PresenceState;
}

export interface PollVoter {
  userId: string;
  firstName: string;
  lastName: string;
}

export interface PollOption {
  id: string;
  votes: string[];
  voters: PollVoter[];
  [field: string]: unknown;
}

export interface PollData {
  options: PollOption[];
  [field: string]: unknown;
}

export type CallKind = "audio" | "video";

export interface CallParticipant {
  userId: string;
  status: string;
  joinedAt: number | null;
  leftAt: number | null;
  declinedAt: number | null;
}

export interface Call {
  id: string;
  channelId: string;
  createdBy: string;
  kind: CallKind;
  status: string;
  startedAt: number;
  ringExpiresAt: number;
  endedAt: number | null;
  participants: CallParticipant[];
}

/** A workspace or channel member as the services send it. */
export interface MemberRecord {
  id: string;
  email?: string | null;
  first_name?: string | null;
  last_name?: string | null;
  [field: string]: unknown;
}

/** A user's new name, as "user-profile-updated" brings it. */
export interface ProfileChange {
  id: string;
  email: string;
  firstName: string;
  lastName: string;
}

export interface MembershipChange {
  orgId: string;
  role: "owner" | "admin" | "member";
}

export interface OrgMember {
  id: string;
  email: string;
  firstName: string;
  lastName: string;
  presence: PresenceState;
}

/** The signed-in user's account as the core service sends it (`/auth/me`, `/profile`). */
export interface UserRecord extends MemberRecord {
  timezone?: string | null;
  created_at?: string;
}

export interface CurrentUser {
  id: string;
  email: string;
  firstName: string;
  lastName: string;
  timezone: string | null;
  createdAt?: string;
}

/** An activity entry as sent; the client's form and its display rules live with the activity view. */
export interface ActivityRecord {
  id: string;
  kind?: string;
  [field: string]: unknown;
}

export interface ActivityPage {
  activity: ActivityRecord[];
  next_cursor: string | null;
  has_more: boolean;
}

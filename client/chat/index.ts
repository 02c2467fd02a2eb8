// The chat area's public surface: what the workspace screen, the administration dialogs and the
// composition root may use. Everything else in client/chat is the area's own.
export type { ChannelPatch, ChatApi } from "./api";
export {
  AttachmentList,
  AttachmentQueue,
  AttachmentTiles,
  AttachmentView,
  FileIcon,
  formatFileSize,
  httpUrl,
  ImageViewerProvider,
  type QueuedFile,
  type UploadTarget,
  uploadFile,
  useAttachmentQueue,
  useImageViewer,
  VoiceRecorderDialog,
} from "./attachments";
export { type ChannelSnapshot, selectOrderedMessages } from "./channelStore";
export {
  ChannelComposer,
  ComposerDrafts,
  loadMessageEditor,
  MentionMembersProvider,
  MessageEditor,
  plainTextOf,
} from "./composer";
export {
  addActivityListener,
  addBoardResyncListener,
  addCardDetailsListener,
  addMembershipListener,
  addReconnectListener,
  channelStore,
  chatApi,
  chatSocket,
  messaging,
  realtimeListeners,
  setBoardEventHandler,
  setNotificationHandler,
} from "./core";
export type { CallEventKind, ProfileChange } from "./events";
export { createMessagingCore, type MessagingCore } from "./messaging";
export {
  channelDisplayName,
  integerOrText,
  isAssistantChannel,
  normalizePresence,
  recordList,
  toCurrentUser,
  toMessage,
  toOrgMember,
} from "./normalize";
export { AssistantChatArea, ChatArea, type ChatAreaProps, usePins } from "./pane";
export { newestTimelineSeq, ReadMarkers } from "./readMarkers";
export { createMessageSender, type MessageSender } from "./sendMessage";
export { isOutage, type QueuedSend, SendQueue } from "./sendQueue";
export { ThreadPanel, type ThreadPanelProps } from "./thread";
export type {
  ActivityPage,
  ActivityRecord,
  Attachment,
  BookmarkSummary,
  Call,
  CallKind,
  CallParticipant,
  Channel,
  ChannelPin,
  ChatMessage,
  CurrentUser,
  MemberRecord,
  MessageRecord,
  OrgMember,
  PinSummary,
  PresenceEntry,
  PresenceState,
  ReactionSummary,
  ThreadReply,
  UserRecord,
} from "./types";
export { renderMessageHtml } from "./view/renderMessageHtml";

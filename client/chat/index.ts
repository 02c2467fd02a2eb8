// The chat area's public surface: what the workspace screen, the administration dialogs and the
// composition root may use. Everything else in client/chat is the area's own.
export type { ChannelPatch, ChatApi } from "./api";
export { type ChannelSnapshot, selectOrderedMessages } from "./channelStore";
export { ChannelComposer } from "./composer";
export {
  addReconnectListener,
  channelStore,
  chatApi,
  messaging,
  realtime,
  setBoardEventHandler,
} from "./core";
export { createMessagingCore, type MessagingCore } from "./messaging";
export { AssistantChatArea, ChatArea, type ChatAreaProps, usePins } from "./pane";
export { newestTimelineSeq, ReadMarkers } from "./readMarkers";
export { createMessageSender, type MessageSender } from "./sendMessage";
export { isOutage, type QueuedSend, SendQueue } from "./sendQueue";
export { ThreadPanel, type ThreadPanelProps } from "./thread";
export { useChannelStore } from "./useChannelStore";

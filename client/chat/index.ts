// The chat area's public surface: what the workspace screen, the administration dialogs and the
// composition root use. Everything else in client/chat is the area's own.
export { type ChannelPatch, type ChatApi, chatApi } from "./api";
export { type ChannelSnapshot, selectOrderedMessages } from "./channelStore";
export { ChannelComposer, ComposerDrafts, channelsWithDrafts, storedDrafts } from "./composer";
export { MessagingProvider, useMessaging } from "./context";
export { createMessagingCore, type MessagingCore } from "./messaging";
export { AssistantChatArea, ChatArea, type ChatAreaProps, usePins } from "./pane";
export { newestTimelineSeq, ReadMarkers } from "./readMarkers";
export type { MessageSender } from "./sendMessage";
export type { ThreadPanelProps } from "./thread";

/** The thread panel arrives when a thread is first opened; the first screen does not need it. */
export const loadThreadPanel = () => import("./thread").then((module) => module.ThreadPanel);

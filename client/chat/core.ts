import { CHAT_API_URL, CHAT_WS_URL } from "@client/core/endpoints";
import { createMessagingCore } from "./messaging";

// The page's one chat API, timeline store and realtime connection.
export const messaging = createMessagingCore({ chatApiUrl: CHAT_API_URL, chatWsUrl: CHAT_WS_URL });

export const chatApi = messaging.api;
export const channelStore = messaging.store;
export const chatSocket = messaging.socket;
export const realtimeListeners = messaging.listeners;
export const {
  addReconnectListener,
  addMembershipListener,
  addBoardResyncListener,
  addCardDetailsListener,
  addActivityListener,
} = realtimeListeners;

/** The board store takes every "task-..." frame. */
export function setBoardEventHandler(handler: typeof messaging.handlers.boardEvent): void {
  messaging.handlers.boardEvent = handler;
}

/** The workspace screen shows "notification" frames while the window is unfocused. */
export function setNotificationHandler(handler: typeof messaging.handlers.notification): void {
  messaging.handlers.notification = handler;
}

import { CHAT_API_URL, CHAT_WS_URL } from "@client/core/endpoints";
import type { BoardEvent } from "@client/realtime";
import { userCache } from "@client/shared/userCache";
import { createMessagingCore } from "./messaging";

let boardEvents: ((event: BoardEvent) => void) | null = null;

// The page's one chat API, timeline store and realtime connection.
export const messaging = createMessagingCore({
  chatApiUrl: CHAT_API_URL,
  chatWsUrl: CHAT_WS_URL,
  targets: { users: userCache, boards: { applyServerEvent: (event) => boardEvents?.(event) } },
});

export const chatApi = messaging.api;
export const channelStore = messaging.store;
export const realtime = messaging.realtime;
export const { addReconnectListener } = realtime;

/** The board store takes every "task-..." frame. */
export function setBoardEventHandler(handler: ((event: BoardEvent) => void) | null): void {
  boardEvents = handler;
}

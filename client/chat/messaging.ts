import { userCache } from "@client/shared/userCache";
import { createChatApi } from "./api";
import { ChannelStore } from "./channelStore";
import { dispatchServerFrame } from "./dispatcher";
import { type BoardEvent, RealtimeListeners } from "./events";
import { FirstPagePrefetch } from "./firstPagePrefetch";
import { SendQueue } from "./sendQueue";
import { ChatSocketClient, type ChatSocketOptions } from "./socket";

export interface MessagingCoreOptions {
  chatApiUrl: string;
  chatWsUrl: string;
  /** Socket settings other than the address and the frame handling (tests, Node). */
  socket?: Omit<ChatSocketOptions, "url" | "onServerFrame" | "onReconnect">;
}

/** Handlers that other areas plug in: the board store and the desktop notifications. */
export interface RealtimeHandlers {
  boardEvent: ((event: BoardEvent) => void) | null;
  notification: ((title: string, body: string) => void) | null;
  /** The parent of a reply the thread lists hold, for a "thread-deleted" that names none. */
  replyParent: ((channelId: string, replyId: string) => string | null) | null;
}

/**
 * The chat API, the timeline store and the socket client, wired so that every frame goes
 * through the dispatcher and every authentication runs the reconnect listeners.
 */
export function createMessagingCore(options: MessagingCoreOptions) {
  const api = createChatApi(options.chatApiUrl);
  const firstPages = new FirstPagePrefetch(api);
  const store = new ChannelStore(firstPages);
  const listeners = new RealtimeListeners();
  const handlers: RealtimeHandlers = { boardEvent: null, notification: null, replyParent: null };
  const sendQueue = new SendQueue({
    store,
    send: (channelId, text, attachmentIds, clientMessageId) =>
      api.withStoredToken.sendMessage(channelId, text, attachmentIds, clientMessageId),
    storage: typeof localStorage === "undefined" ? null : localStorage,
  });
  // Coming back online: what waits goes out without waiting for the retry timer.
  if (typeof window !== "undefined") window.addEventListener("online", () => sendQueue.resume());
  const context = {
    store,
    listeners,
    onBoardEvent: (event: BoardEvent) => handlers.boardEvent?.(event),
    showNotification: (title: string, body: string) => handlers.notification?.(title, body),
    replyParent: (channelId: string, replyId: string) => handlers.replyParent?.(channelId, replyId) ?? null,
    users: userCache,
    unknownTypes: new Set<string>(),
  };
  const socket = new ChatSocketClient({
    ...options.socket,
    url: options.chatWsUrl,
    onServerFrame: (frame, hub) => dispatchServerFrame(frame, hub, context),
    onReconnect: () => {
      // Frames sent while the socket was down never reach the cached channels.
      store.markCachedChannelsStale();
      sendQueue.resume();
      listeners.reconnect.notify();
    },
  });
  return { api, store, listeners, socket, handlers, firstPages, sendQueue };
}

export type MessagingCore = ReturnType<typeof createMessagingCore>;

import { createChatApi } from "./api";
import { ChannelStore } from "./channelStore";
import { dispatchServerMessage } from "./dispatcher";
import { type BoardEvent, RealtimeListeners } from "./events";
import { FirstPagePrefetch } from "./firstPagePrefetch";
import { ChatSocketClient, type ChatSocketOptions } from "./socket";

export interface MessagingCoreOptions {
  chatApiUrl: string;
  chatWsUrl: string;
  /** Socket settings other than the address and the frame handling (tests, Node). */
  socket?: Omit<ChatSocketOptions, "url" | "onServerMessage" | "onReconnect">;
}

/** Handlers that other areas plug in: the board store and the desktop notifications. */
export interface RealtimeHandlers {
  boardEvent: ((event: BoardEvent) => void) | null;
  notification: ((title: string, body: string) => void) | null;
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
  const handlers: RealtimeHandlers = { boardEvent: null, notification: null };
  const socket = new ChatSocketClient({
    ...options.socket,
    url: options.chatWsUrl,
    onServerMessage: (raw, hub, subscribedChannels) =>
      dispatchServerMessage(raw, hub, subscribedChannels, {
        store,
        listeners,
        onBoardEvent: (event) => handlers.boardEvent?.(event),
        showNotification: (title, body) => handlers.notification?.(title, body),
      }),
    onReconnect: () => listeners.reconnect.notify(),
  });
  return { api, store, listeners, socket, handlers, firstPages };
}

export type MessagingCore = ReturnType<typeof createMessagingCore>;

import { createRealtime, type DispatchTargets, type RealtimeOptions } from "@client/realtime";
import { UserCache } from "@client/shared/userCache";
import type { ChatApi } from "./api";
import { ChannelStore } from "./channelStore";
import { FirstPagePrefetch } from "./firstPagePrefetch";
import { createMessageSender } from "./sendMessage";
import { SendQueue } from "./sendQueue";
import { type ReplyDeliveries, threadReplyTarget } from "./thread/threadDelivery";
import { ThreadCache } from "./thread/threadReplies";

export interface MessagingCoreOptions {
  api: ChatApi;
  chatWsUrl: string;
  /** Socket settings other than the address and the frame handling (tests, Node). */
  socket?: RealtimeOptions["socket"];
  /** The stores outside chat that realtime frames change as well (the board store). */
  targets?: Omit<DispatchTargets, "timeline" | "replyParent" | "users">;
}

/**
 * The timeline store, the send queue and sender, the thread lists, the user cache and the
 * realtime connection of one session, wired so that every frame updates what it concerns and
 * every authentication makes the cached state catch up and the waiting sends go out. Nothing
 * connects until the workspace screen asks.
 */
export function createMessagingCore(options: MessagingCoreOptions) {
  const { api } = options;
  const users = new UserCache();
  const firstPages = new FirstPagePrefetch(api);
  const store = new ChannelStore(firstPages);
  const threads = new ThreadCache();
  const sendQueue = new SendQueue({
    store,
    send: (channelId, text, attachmentIds, clientMessageId) =>
      api.withStoredToken.sendMessage(channelId, text, attachmentIds, clientMessageId),
    replies: threadReplyTarget(threads, api.withStoredToken.addThreadReply),
    storage: typeof localStorage === "undefined" ? null : localStorage,
  });
  threads.setLocalReplies(sendQueue);
  // The thread panel's sends: replies go through the same stored queue.
  const deliveries: ReplyDeliveries = sendQueue;
  const sender = createMessageSender({ store, queue: sendQueue });
  const realtime = createRealtime({
    url: options.chatWsUrl,
    socket: options.socket,
    targets: {
      ...options.targets,
      users,
      timeline: store,
      replyParent: (channelId, replyId) => threads.parentOf(channelId, replyId),
    },
  });
  const stops = [
    // The thread lists follow the connection from the start, shown or not.
    threads.follow(realtime.events),
    realtime.addReconnectListener(() => {
      // Frames sent while the socket was down never reach the cached channels and threads.
      store.reconnected();
      sendQueue.resume();
      threads.markStale();
    }),
  ];
  if (typeof window !== "undefined") {
    // Coming back online: what waits goes out without waiting for the retry timer.
    const online = () => sendQueue.resume();
    // Another window of the profile stored sends: the queue watches for that window to close.
    const stored = (event: StorageEvent) => {
      if (event.key === null || event.key.startsWith("outbox:")) sendQueue.watchOtherWindows();
    };
    window.addEventListener("online", online);
    window.addEventListener("storage", stored);
    stops.push(() => {
      window.removeEventListener("online", online);
      window.removeEventListener("storage", stored);
    });
  }
  return {
    api,
    store,
    firstPages,
    sendQueue,
    sender,
    threads,
    deliveries,
    users,
    realtime,
    /** Closes the connection and lets go of the window's events. */
    dispose(): void {
      for (const stop of stops.splice(0)) stop();
      realtime.dispose();
    },
  };
}

export type MessagingCore = ReturnType<typeof createMessagingCore>;

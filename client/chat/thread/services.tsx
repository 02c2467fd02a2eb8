import { createContext, type ReactNode, useContext } from "react";
import type { ChatApi } from "../api";
import type { ChannelStore } from "../channelStore";
import { addReconnectListener, channelStore, chatApi, chatSocket, messaging } from "../core";
import type { ChatEventHub } from "../events";
import { resumeThreadDeliveries } from "./threadDelivery";
import { type ThreadCache, threadCache } from "./threadReplies";

/** What the thread panel reads and calls besides its props. */
export interface ThreadServices {
  api: Pick<ChatApi, "fetchThreads"> & {
    withStoredToken: Pick<
      ChatApi["withStoredToken"],
      "addThreadReply" | "editThreadReply" | "deleteThreadReply" | "toggleReaction"
    >;
  };
  events: ChatEventHub;
  cache: ThreadCache;
  store: ChannelStore;
}

// The page's thread lists follow the page's realtime connection from the start.
threadCache.follow(chatSocket.callbacks);
addReconnectListener(() => {
  threadCache.markStale();
  resumeThreadDeliveries();
});
if (typeof window !== "undefined") window.addEventListener("online", resumeThreadDeliveries);
messaging.handlers.replyParent = (channelId, replyId) => threadCache.parentOf(channelId, replyId);

const ThreadServicesContext = createContext<ThreadServices>({
  api: chatApi,
  events: chatSocket.callbacks,
  cache: threadCache,
  store: channelStore,
});

export function ThreadServicesProvider({
  services,
  children,
}: {
  services: ThreadServices;
  children: ReactNode;
}) {
  return <ThreadServicesContext.Provider value={services}>{children}</ThreadServicesContext.Provider>;
}

export function useThreadServices(): ThreadServices {
  return useContext(ThreadServicesContext);
}

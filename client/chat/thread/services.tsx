import type { ChatEventHub } from "@client/realtime";
import { createContext, type ReactNode, useContext } from "react";
import type { ChatApi } from "../api";
import type { ChannelStore } from "../channelStore";
import { messaging } from "../core";
import type { ThreadDeliveries } from "./threadDelivery";
import type { ThreadCache } from "./threadReplies";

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
  deliveries: ThreadDeliveries;
  store: ChannelStore;
}

const ThreadServicesContext = createContext<ThreadServices>({
  api: messaging.api,
  events: messaging.realtime.events,
  cache: messaging.threads,
  deliveries: messaging.deliveries,
  store: messaging.store,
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

import type { Store } from "@client/core/store";
import type { ChatEventHub, ConnectionKind } from "@client/realtime";
import type { UserCache } from "@client/shared/userCache";
import { createContext, type ReactNode, useContext } from "react";
import type { ChatApi } from "../api";
import type { ChannelStore } from "../channelStore";
import type { ReplyDeliveries } from "./threadDelivery";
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
  deliveries: ReplyDeliveries;
  store: ChannelStore;
  users: UserCache;
  connection: Store<ConnectionKind>;
}

const ThreadServicesContext = createContext<ThreadServices | null>(null);

export function ThreadServicesProvider({
  services,
  children,
}: {
  services: ThreadServices;
  children: ReactNode;
}) {
  return <ThreadServicesContext.Provider value={services}>{children}</ThreadServicesContext.Provider>;
}

/** The thread panel's services: `given` (a test's own) or the nearest provider's. */
export function useThreadServices(given?: ThreadServices): ThreadServices {
  const provided = useContext(ThreadServicesContext);
  const services = given ?? provided;
  if (!services) throw new Error("The thread panel needs a MessagingProvider or ThreadServicesProvider");
  return services;
}

import { useProvided } from "@client/core/sessionContext";
import type { Store } from "@client/core/store";
import type { ChatEventHub, ConnectionKind } from "@client/realtime";
import type { UserCache } from "@client/shared/userCache";
import { createContext, type ReactNode } from "react";
import type { ChatApi } from "../api";
import type { ChannelStore } from "../channelStore";

/** The chat operations the pane performs itself. */
export type PaneApi = Pick<
  ChatApi,
  | "fetchChannelPins"
  | "fetchChannelBookmarks"
  | "fetchAllBookmarks"
  | "addBookmark"
  | "deleteBookmark"
  | "votePoll"
> & {
  withStoredToken: Pick<
    ChatApi["withStoredToken"],
    "editMessage" | "deleteMessage" | "toggleReaction" | "pinMessage" | "unpinMessage"
  >;
};

/**
 * What the pane reads and calls besides its props: the session's timeline store, user cache
 * and realtime events, and the API.
 */
export interface PaneServices {
  store: ChannelStore;
  api: PaneApi;
  events: ChatEventHub;
  users: UserCache;
  /** Whether the connection is up: a send waiting for it says so. */
  connection: Store<ConnectionKind>;
}

const PaneServicesContext = createContext<PaneServices | null>(null);

/** The session's services (`MessagingProvider`), or a test's own store, API and event hub. */
export function PaneServicesProvider({
  services,
  children,
}: {
  services: PaneServices;
  children: ReactNode;
}) {
  return <PaneServicesContext.Provider value={services}>{children}</PaneServicesContext.Provider>;
}

export function usePaneServices(): PaneServices {
  return useProvided(PaneServicesContext, "The channel pane's services");
}

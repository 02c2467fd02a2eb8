import type { ChatEventHub } from "@client/realtime";
import { createContext, type ReactNode, useContext } from "react";
import type { ChatApi } from "../api";
import type { ChannelStore } from "../channelStore";
import { messaging } from "../core";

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

/** What the pane reads and calls besides its props: the timeline store, the API and the realtime events. */
export interface PaneServices {
  store: ChannelStore;
  api: PaneApi;
  events: ChatEventHub;
}

const PaneServicesContext = createContext<PaneServices>({
  store: messaging.store,
  api: messaging.api,
  events: messaging.realtime.events,
});

/** Lets tests (and previews) give the pane their own store, API and event hub. */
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
  return useContext(PaneServicesContext);
}

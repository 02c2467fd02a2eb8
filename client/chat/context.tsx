// The session's messaging core, handed down from the composition root. The pane and the thread
// panel read their own slices of it; the workspace screen reads the whole.
import { useProvided } from "@client/core/sessionContext";
import { createContext, type ReactNode, useMemo } from "react";
import type { MessagingCore } from "./messaging";
import { PaneServicesProvider } from "./pane/services";
import { ThreadServicesProvider } from "./thread/services";

const MessagingContext = createContext<MessagingCore | null>(null);

export function MessagingProvider({
  messaging,
  children,
}: {
  messaging: MessagingCore;
  children: ReactNode;
}) {
  const pane = useMemo(
    () => ({
      store: messaging.store,
      api: messaging.api,
      events: messaging.realtime.events,
      users: messaging.users,
      connection: messaging.realtime.status,
    }),
    [messaging],
  );
  const thread = useMemo(
    () => ({ ...pane, cache: messaging.threads, deliveries: messaging.deliveries }),
    [pane, messaging],
  );
  return (
    <MessagingContext.Provider value={messaging}>
      <PaneServicesProvider services={pane}>
        <ThreadServicesProvider services={thread}>{children}</ThreadServicesProvider>
      </PaneServicesProvider>
    </MessagingContext.Provider>
  );
}

/** The session's messaging core; only inside `MessagingProvider`. */
export const useMessaging = (): MessagingCore => useProvided(MessagingContext, "The messaging core");

// Hands a session's runtime down to the screens: each area reads its part through its own
// small context (realtime, messaging, boards, calls).
import { BoardStoreProvider } from "@client/boards";
import { WorkspaceCacheProvider } from "@client/cache";
import { CallControllerProvider } from "@client/calls";
import { MessagingProvider } from "@client/chat";
import { RealtimeProvider } from "@client/realtime";
import type { ReactNode } from "react";
import type { SessionRuntime } from "./session";

export function SessionProvider({ runtime, children }: { runtime: SessionRuntime; children: ReactNode }) {
  return (
    <RealtimeProvider value={runtime.messaging.realtime}>
      <MessagingProvider messaging={runtime.messaging}>
        <BoardStoreProvider value={runtime.boards}>
          <CallControllerProvider value={runtime.calls}>
            <WorkspaceCacheProvider value={runtime.cache}>{children}</WorkspaceCacheProvider>
          </CallControllerProvider>
        </BoardStoreProvider>
      </MessagingProvider>
    </RealtimeProvider>
  );
}

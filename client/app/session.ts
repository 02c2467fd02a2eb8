// The runtime of a signed-in session: the realtime connection with the stores it feeds (the
// messaging core with its timelines, thread lists and user cache; the board store), the call
// controller and the desktop notifications. It is made when the workspace screen first
// needs it and let go when the session ends, so nothing of one session reaches the next.
import { BoardStore } from "@client/boards";
import { workspaceCache } from "@client/cache";
import { CallController } from "@client/calls";
import { chatApi, createMessagingCore } from "@client/chat";
import { CHAT_WS_URL } from "@client/core/endpoints";
import { onSessionEnd, sessionEndReasonOf } from "@client/core/sessionFlow";
import type { RealtimeOptions } from "@client/realtime";
import { showDesktopNotification } from "@client/workspace";
import { sessionRefused } from "./sessionEnd";

export interface SessionRuntimeOptions {
  /** Socket settings other than the address (tests). */
  socket?: RealtimeOptions["socket"];
}

export function createSessionRuntime(options: SessionRuntimeOptions = {}) {
  const boards = new BoardStore();
  const messaging = createMessagingCore({
    api: chatApi,
    chatWsUrl: CHAT_WS_URL,
    socket: {
      ...options.socket,
      // A socket the service closed with 4001 ends the session like a 401 does.
      onSessionRevoked: (token, reason) => sessionRefused(token, sessionEndReasonOf(reason)),
    },
    targets: { boards },
  });
  const { realtime } = messaging;
  const calls = new CallController({
    api: messaging.api,
    events: realtime.events,
    addReconnectListener: realtime.addReconnectListener,
  });
  // The workspace screen decides nothing here: a "notification" frame shows while the window
  // does not have the focus.
  const stopNotifications = realtime.events.on(
    "notification",
    (title, body) => void showDesktopNotification(title, body),
  );
  return {
    messaging,
    boards,
    calls,
    cache: workspaceCache(),
    dispose(): void {
      stopNotifications();
      void calls.dispose();
      messaging.dispose();
    },
  };
}

export type SessionRuntime = ReturnType<typeof createSessionRuntime>;

let current: SessionRuntime | null = null;

/** The runtime of the session under way, made on first use; the session's end disposes it. */
export function sessionRuntime(): SessionRuntime {
  if (current) return current;
  const runtime = createSessionRuntime();
  current = runtime;
  const stop = onSessionEnd(() => {
    stop();
    if (current === runtime) current = null;
    runtime.dispose();
  });
  return runtime;
}

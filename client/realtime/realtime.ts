// The realtime connection of a session, put together: the socket hands every frame to the
// dispatcher, which changes the stores it is given and raises the events; every
// (re)authentication runs the reconnect listeners.
import { ConnectionStatus } from "./connectionStatus";
import { type DispatchTargets, dispatchServerFrame } from "./dispatcher";
import { ChatEventHub, ListenerSet } from "./events";
import { browserEnvironment, ChatSocketClient, type ChatSocketOptions } from "./socket";

export interface RealtimeOptions {
  url: string;
  /** The stores the frames change. */
  targets: DispatchTargets;
  /** Socket settings other than the address and the frame handling (tests, Node). */
  socket?: Omit<ChatSocketOptions, "url" | "onServerFrame" | "onReconnect">;
}

export function createRealtime(options: RealtimeOptions) {
  const events = new ChatEventHub();
  const reconnect = new ListenerSet<[]>("[WS] Reconnect listener failed:");
  const context = { ...options.targets, unknownTypes: new Set<string>() };
  const environment = options.socket?.environment ?? browserEnvironment;
  const status = new ConnectionStatus(() => environment.isOnline());
  const socket = new ChatSocketClient({
    ...options.socket,
    url: options.url,
    onServerFrame: (frame) => dispatchServerFrame(frame, events, context),
    onReconnect: () => reconnect.notify(),
    onConnectionStateChange: (state) => {
      status.follow(state);
      options.socket?.onConnectionStateChange?.(state);
    },
  });
  return {
    socket,
    events,
    /** What the screen shows of the connection: online, reconnecting or offline. */
    status,
    /** Runs the listener after every authentication of the connection; returns its removal. */
    addReconnectListener: (listener: () => unknown): (() => void) => reconnect.add(listener),
    /** Closes the connection and stops following the system's network and window state. */
    dispose(): void {
      socket.disconnect();
      socket.dispose();
      status.dispose();
      reconnect.clear();
    },
  };
}

export type Realtime = ReturnType<typeof createRealtime>;

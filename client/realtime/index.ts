// The realtime area's public surface: the connection of a session (socket, dispatcher and
// events) that chat, boards, calls and the workspace use alike.
export { RealtimeProvider, useRealtime } from "./context";
export type { DispatchTargets, TimelineTarget } from "./dispatcher";
export {
  type BoardEvent,
  type CallEventKind,
  ChatEventHub,
  type ChatEventKind,
  type ChatEventMap,
  ListenerSet,
} from "./events";
export { createRealtime, type Realtime, type RealtimeOptions } from "./realtime";
export type { ConnectionState, ReadReceipt, SocketLike, SystemEnvironment } from "./socket";

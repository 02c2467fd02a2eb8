// The realtime area's public surface: the connection of a session (socket, dispatcher and
// events) that chat, boards, calls and the workspace use alike.
export { type ConnectionKind, ConnectionStatus } from "./connectionStatus";
export { RealtimeProvider, useRealtime } from "./context";
export type { DispatchTargets } from "./dispatcher";
export { type BoardEvent, type CallEventKind, ChatEventHub } from "./events";
export { createRealtime, type Realtime, type RealtimeOptions } from "./realtime";
export type { ReadReceipt } from "./socket";

import { realtimeListeners, setBoardEventHandler } from "@client/chat";
import { BoardStore } from "./boardStore";

// The page's one board store; every "task-" frame of the realtime connection lands here.
export const boardStore = new BoardStore({
  onCardDetails: (event) => realtimeListeners.cardDetails.notify(event),
});
setBoardEventHandler((event) => boardStore.applyServerEvent(event));

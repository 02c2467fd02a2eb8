import { setBoardEventHandler } from "@client/chat";
import { BoardStore } from "./boardStore";

// The page's one board store; every "task-" frame of the realtime connection lands here.
export const boardStore = new BoardStore();
setBoardEventHandler((event) => boardStore.applyServerEvent(event));

// The boards area's public surface: the board store a session holds, its provider, and the
// lazily loaded screen.
export { BoardStore } from "./boardStore";
export { BoardStoreProvider, useBoardStore } from "./context";

/** The board screens, loaded when the tasks view first shows. */
export const loadBoardsScreen = () => import("./BoardsScreen");
export type { BoardsScreenProps } from "./BoardsScreen";

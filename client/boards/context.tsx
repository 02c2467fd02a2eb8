// The session's board store, handed down from the composition root.
import { createContext, type ReactNode, useContext } from "react";
import type { BoardStore } from "./boardStore";

const BoardStoreContext = createContext<BoardStore | null>(null);

export function BoardStoreProvider({ store, children }: { store: BoardStore; children: ReactNode }) {
  return <BoardStoreContext.Provider value={store}>{children}</BoardStoreContext.Provider>;
}

/** The session's board store, or null outside `BoardStoreProvider`. */
export function useBoardStore(): BoardStore | null {
  return useContext(BoardStoreContext);
}

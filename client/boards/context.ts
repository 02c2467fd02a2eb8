import { createContext, useContext } from "react";
import type { BoardStore } from "./boardStore";

const BoardStoreContext = createContext<BoardStore | null>(null);

/** Hands the session's board store down (the composition root). */
export const BoardStoreProvider = BoardStoreContext.Provider;
/** The session's board store, or null outside the provider. */
export const useBoardStore = (): BoardStore | null => useContext(BoardStoreContext);

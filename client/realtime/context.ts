import { useProvided } from "@client/core/sessionContext";
import { createContext } from "react";
import type { Realtime } from "./realtime";

const RealtimeContext = createContext<Realtime | null>(null);

/** Hands the session's realtime connection down (the composition root). */
export const RealtimeProvider = RealtimeContext.Provider;
export const useRealtime = (): Realtime => useProvided(RealtimeContext, "The realtime connection");

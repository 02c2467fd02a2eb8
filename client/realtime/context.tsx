// The session's realtime connection, handed down from the composition root.
import { createContext, type ReactNode, useContext } from "react";
import type { Realtime } from "./realtime";

const RealtimeContext = createContext<Realtime | null>(null);

export function RealtimeProvider({ realtime, children }: { realtime: Realtime; children: ReactNode }) {
  return <RealtimeContext.Provider value={realtime}>{children}</RealtimeContext.Provider>;
}

/** The session's realtime connection; only inside `RealtimeProvider`. */
export function useRealtime(): Realtime {
  const realtime = useContext(RealtimeContext);
  if (!realtime) throw new Error("useRealtime needs a RealtimeProvider");
  return realtime;
}

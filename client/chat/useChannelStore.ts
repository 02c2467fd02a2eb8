import { useSyncExternalStore } from "react";
import type { ChannelSnapshot, ChannelStore } from "./channelStore";

/** The timeline store's current state; the component re-renders on every change. */
export function useChannelStore(store: ChannelStore): ChannelSnapshot {
  return useSyncExternalStore(store.subscribe, store.getSnapshot, store.getSnapshot);
}

import { useSyncExternalStore } from "react";
import type { CallController, CallSnapshot } from "./callController";

/** The controller's state, redrawn whenever it changes. */
export function useCallSnapshot(controller: CallController): CallSnapshot {
  return useSyncExternalStore(controller.subscribe, controller.getSnapshot, controller.getSnapshot);
}

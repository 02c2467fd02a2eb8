import { useStore } from "@client/core/useStore";
import { useEffect, useState } from "react";
import type { CallController } from "./callController";

/** The call screen and the meeting layer behind it: their own script, fetched after start. */
export const loadCallScreen = () => import("./CallScreen");

type CallScreenModule = Awaited<ReturnType<typeof loadCallScreen>>;

let loaded: CallScreenModule | null = null;
let loading: Promise<CallScreenModule> | null = null;

function load(): Promise<CallScreenModule> {
  loading ??= loadCallScreen().then(
    (module) => {
      loaded = module;
      return module;
    },
    (error: unknown) => {
      loading = null;
      throw error;
    },
  );
  return loading;
}

/** How long after the workspace screen appears the call screen's script is fetched. */
const PREFETCH_DELAY_MS = 2000;

/**
 * Where the workspace screen keeps the call screen: drawn only while a call is open. The script
 * comes in the background shortly after start (a suspended lazy screen would hold back the
 * first open by React's reveal throttle), or at once when a call opens before that.
 */
export function CallScreenSlot({ controller }: { controller: CallController }) {
  const open = useStore(controller, (snapshot) => snapshot.isCallOpen && snapshot.activeCall !== null);
  const [module, setModule] = useState<CallScreenModule | null>(loaded);
  useEffect(() => {
    if (module) return;
    let live = true;
    const start = () =>
      load().then(
        (next) => live && setModule(next),
        (error: unknown) => console.error("Failed to load the call screen:", error),
      );
    if (open) {
      void start();
      return () => {
        live = false;
      };
    }
    const timer = setTimeout(start, PREFETCH_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [module, open]);
  if (!open) return null;
  if (!module) return <div aria-hidden className="absolute inset-0 z-30 bg-black" />;
  return <module.CallScreen controller={controller} />;
}

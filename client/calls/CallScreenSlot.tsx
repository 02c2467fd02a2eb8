import { lazy, Suspense } from "react";
import type { CallController } from "./callController";
import { useCallSnapshot } from "./useCallController";

/** The call screen and the meeting layer behind it load when a call first opens. */
export const loadCallScreen = () => import("./CallScreen");
const CallScreen = lazy(loadCallScreen);

/** Where the workspace screen keeps the call screen: drawn only while a call is open. */
export function CallScreenSlot({ controller }: { controller: CallController }) {
  const { isCallOpen, activeCall } = useCallSnapshot(controller);
  if (!isCallOpen || !activeCall) return null;
  return (
    <Suspense fallback={<div aria-hidden className="absolute inset-0 z-30 bg-black" />}>
      <CallScreen controller={controller} />
    </Suspense>
  );
}

import type { Call, CallKind } from "@client/shared/records";
import { useCallback, useSyncExternalStore } from "react";

/**
 * What the pane asks of the call controller. The controller itself comes with the calls
 * feature; without one the call buttons stay disabled.
 */
export interface PaneCallController {
  activeCallForChannel(channelId: string): Call | null;
  callFlowForChannel(channelId: string): { phase: string; kind?: CallKind | null };
  callBusy: boolean;
  startCall(channelId: string, kind: CallKind): unknown;
  refreshActiveCall(channelId: string): unknown;
  /** Tells the pane that any of the above changed. */
  subscribe?(listener: () => void): () => void;
}

export interface PaneCallState {
  available: boolean;
  busy: boolean;
  startingKind: CallKind | null;
  activeCall: Call | null;
}

const none = () => () => {};

/** The call state of one channel, redrawn when the controller reports a change. */
export function usePaneCall(controller: PaneCallController | null, channelId: string): PaneCallState {
  const subscribe = useCallback(
    (listener: () => void) => controller?.subscribe?.(listener) ?? none(),
    [controller],
  );
  const key = useSyncExternalStore(subscribe, () => {
    if (!controller) return "";
    const flow = controller.callFlowForChannel(channelId);
    const call = controller.activeCallForChannel(channelId);
    return [controller.callBusy, flow.phase, flow.kind ?? "", call?.id ?? "", call?.status ?? ""].join("|");
  });
  if (!controller) return { available: false, busy: false, startingKind: null, activeCall: null };
  const flow = controller.callFlowForChannel(channelId);
  return {
    available: true,
    busy: controller.callBusy,
    startingKind: flow.phase === "starting" ? (flow.kind ?? null) : null,
    activeCall: key ? controller.activeCallForChannel(channelId) : null,
  };
}

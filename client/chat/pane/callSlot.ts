import { constantStore, type Store } from "@client/core/store";
import { useStore } from "@client/core/useStore";
import type { Call, CallKind } from "@client/shared/records";

/**
 * What the pane asks of the call controller. The controller itself comes with the calls
 * feature; without one the call buttons stay disabled. Its store tells the pane that any of
 * the below changed.
 */
export interface PaneCallController extends Store<unknown> {
  activeCallForChannel(channelId: string): Call | null;
  callFlowForChannel(channelId: string): { phase: string; kind?: CallKind | null };
  callBusy: boolean;
  startCall(channelId: string, kind: CallKind): unknown;
  refreshActiveCall(channelId: string): unknown;
}

export interface PaneCallState {
  available: boolean;
  busy: boolean;
  startingKind: CallKind | null;
  activeCall: Call | null;
}

const NO_CALLS = constantStore(null);

/** The call state of one channel, redrawn when the controller reports a change. */
export function usePaneCall(controller: PaneCallController | null, channelId: string): PaneCallState {
  // What the pane shows of the channel's call, so that other changes of the controller draw nothing.
  const key = useStore(controller ?? NO_CALLS, () => {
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

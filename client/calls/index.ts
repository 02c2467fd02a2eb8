// The calls area's public surface: the controller a session holds and its provider, the card
// the channel pane shows, and the call screen slot (the screen itself loads lazily).
export { CallBanner, CallCard, CallFailureNotice } from "./CallCard";
export { CallScreenSlot, loadCallScreen } from "./CallScreenSlot";
export {
  type CallApi,
  type CallContext,
  CallController,
  type CallControllerDeps,
  type CallEventSource,
  type CallSnapshot,
} from "./callController";
export { CallControllerProvider, useCallController } from "./context";
export { type CallFlow, type CallPhase, callStatusText } from "./flow";
export type { CallTimingTrace } from "./timing";

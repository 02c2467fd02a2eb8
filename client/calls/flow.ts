// The call flow: which step of starting, joining, leaving or ending a call the user is in.
// Pure data and functions, so every transition is tested without a controller or a DOM.
import type { Call, CallKind } from "@client/shared/records";

export type CallPhase =
  | "idle"
  | "incoming"
  | "ringing"
  | "live"
  | "starting"
  | "joining"
  | "connecting"
  | "leaving"
  | "ending"
  | "failed";

export type CallAction = "start" | "join" | "leave" | "end";

export interface CallFlow {
  phase: CallPhase;
  action: CallAction | null;
  operationId: string | null;
  callId: string | null;
  kind: CallKind | null;
  error: string | null;
}

export type CallFlowEvent =
  | { type: "reset" }
  | { type: "dismiss" }
  | { type: "sync"; call: Call | null; userId: string | null }
  | { type: "startRequested"; operationId: string; callId: string; kind: CallKind }
  | { type: "joinRequested"; operationId: string; callId: string; kind: CallKind }
  | { type: "backendSucceeded"; operationId: string; callId: string; kind: CallKind }
  | { type: "sdkJoined" }
  | { type: "leaveRequested"; callId: string; kind: CallKind }
  | { type: "endRequested"; callId: string; kind: CallKind }
  | { type: "operationFailed"; operationId: string | null; message: string };

export const INITIAL_CALL_FLOW: CallFlow = Object.freeze({
  phase: "idle",
  action: null,
  operationId: null,
  callId: null,
  kind: null,
  error: null,
});

const BUSY_PHASES: ReadonlySet<CallPhase> = new Set([
  "starting",
  "joining",
  "connecting",
  "leaving",
  "ending",
]);

/** While the flow is busy no new operation starts. */
export function isBusyPhase(phase: CallPhase): boolean {
  return BUSY_PHASES.has(phase);
}

/** Ids of calls the client made up while the start request runs; they never reach the service. */
export const TEMP_CALL_PREFIX = "temp:";

export function isTempCall(callId: string): boolean {
  return callId.startsWith(TEMP_CALL_PREFIX);
}

export function isActiveCall(call: Pick<Call, "status"> | null | undefined): call is Call {
  return call?.status === "ringing" || call?.status === "live";
}

/** Whether the user is in the call: its creator, or a participant who has joined. */
export function isInCall(call: Call, userId: string | null): boolean {
  if (!userId) return false;
  if (call.createdBy === userId) return true;
  return call.participants.some((p) => p.userId === userId && p.status === "joined");
}

/** Where a user stands towards a call, read from the call record alone. */
export function derivedPhase(call: Call | null, userId: string | null): CallPhase {
  if (!call || !isActiveCall(call)) return "idle";
  if (call.participants.some((p) => p.userId === userId && p.status === "joined")) return "live";
  if (userId && call.createdBy === userId) return call.status === "ringing" ? "ringing" : "live";
  return "incoming";
}

/** The flow of a call the user is not working on: its derived phase, no operation. */
export function derivedFlow(call: Call | null, userId: string | null): CallFlow {
  if (!call || !isActiveCall(call)) return INITIAL_CALL_FLOW;
  return { ...INITIAL_CALL_FLOW, phase: derivedPhase(call, userId), callId: call.id, kind: call.kind };
}

export function nextCallFlow(flow: CallFlow, event: CallFlowEvent): CallFlow {
  switch (event.type) {
    case "reset":
    case "dismiss":
      return INITIAL_CALL_FLOW;
    case "sync": {
      if (isBusyPhase(flow.phase)) return flow;
      const call = event.call;
      const phase = derivedPhase(call, event.userId);
      return {
        phase,
        action: null,
        operationId: null,
        callId: call?.id ?? null,
        kind: call?.kind ?? null,
        // A failure stays readable until something else happens.
        error: flow.phase === "failed" && phase === "idle" ? flow.error : null,
      };
    }
    case "startRequested":
      return { ...flowOf(event), phase: "starting", action: "start" };
    case "joinRequested":
      return { ...flowOf(event), phase: "joining", action: "join" };
    case "backendSucceeded":
      if (event.operationId !== flow.operationId) return flow;
      return { ...flow, phase: "connecting", callId: event.callId, kind: event.kind, error: null };
    case "sdkJoined":
      return { ...flow, phase: "live", action: null, operationId: null, error: null };
    case "leaveRequested":
      return {
        ...INITIAL_CALL_FLOW,
        phase: "leaving",
        action: "leave",
        callId: event.callId,
        kind: event.kind,
      };
    case "endRequested":
      return { ...INITIAL_CALL_FLOW, phase: "ending", action: "end", callId: event.callId, kind: event.kind };
    case "operationFailed":
      if (event.operationId !== null && event.operationId !== flow.operationId) return flow;
      return { ...flow, phase: "failed", error: event.message };
  }
}

function flowOf(event: { operationId: string; callId: string; kind: CallKind }): CallFlow {
  return { ...INITIAL_CALL_FLOW, operationId: event.operationId, callId: event.callId, kind: event.kind };
}

/** The line under a call's title, in the card and on the call screen. */
export function callStatusText(phase: CallPhase, call: Pick<Call, "status"> | null): string {
  switch (phase) {
    case "starting":
      return "Starting call...";
    case "joining":
      return "Joining call...";
    case "connecting":
      return "Connecting...";
    case "leaving":
      return "Leaving...";
    case "ending":
      return "Ending...";
    case "failed":
      return "Call failed";
    case "incoming":
      return call?.status === "live" ? "Live. Join when ready." : "Ringing. Join when ready.";
    case "ringing":
      return "Ringing in this conversation";
    case "live":
      return "Live in this conversation";
    default:
      if (!call) return "Connecting...";
      return call.status === "live" ? "Live" : "Ringing";
  }
}

export function callTitle(kind: CallKind | null | undefined): string {
  return kind === "video" ? "Video call" : "Audio call";
}

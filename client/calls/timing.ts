// How long each step of starting or joining a call takes, as "[CallTiming]" lines in the log.
// The participant token never goes into these records.

export type CallTimingAction = "start" | "join";

export interface CallTimingTrace {
  traceId: string;
  action: CallTimingAction;
  callId: string;
  /** High-resolution clock reading when the trace began, in milliseconds. */
  startedAt: number;
}

export type CallTimingStep =
  | "client_click"
  | "backend_request_start"
  | "backend_response"
  | "backend_response_error"
  | "sdk_init_start"
  | "sdk_init_error"
  | "sdk_room_joined";

const BASE36 = "0123456789abcdefghijklmnopqrstuvwxyz";

export function randomBase36(length: number, random: () => number = Math.random): string {
  let text = "";
  for (let i = 0; i < length; i++) text += BASE36[Math.floor(random() * 36) % 36];
  return text;
}

/** Milliseconds from the high-resolution clock, or the wall clock where there is none. */
export function monotonicNow(): number {
  return typeof performance !== "undefined" && typeof performance.now === "function"
    ? performance.now()
    : Date.now();
}

export function createCallTrace(
  action: CallTimingAction,
  callId: string,
  clock: { now(): number; monotonic(): number; random(): number } = defaultClock,
): CallTimingTrace {
  return {
    traceId: `${action}:${callId}:${clock.now()}:${randomBase36(6, clock.random)}`,
    action,
    callId,
    startedAt: clock.monotonic(),
  };
}

export const defaultClock = { now: () => Date.now(), monotonic: monotonicNow, random: Math.random };

export function logCallTiming(
  trace: CallTimingTrace | null | undefined,
  step: CallTimingStep,
  extra: Record<string, unknown> = {},
  monotonic: () => number = monotonicNow,
): void {
  if (!trace) return;
  console.info("[CallTiming]", {
    traceId: trace.traceId,
    action: trace.action,
    callId: trace.callId,
    phase: step,
    elapsedMs: Math.round(monotonic() - trace.startedAt),
    ...extra,
  });
}

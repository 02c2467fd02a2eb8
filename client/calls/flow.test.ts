import type { Call } from "@client/shared/records";
import { describe, expect, it } from "vitest";
import {
  type CallFlow,
  type CallFlowEvent,
  type CallPhase,
  callStatusText,
  derivedPhase,
  INITIAL_CALL_FLOW,
  nextCallFlow,
} from "./flow";

const ME = "me";

function call(status: string, createdBy: string, myStatus: string | null): Call {
  return {
    id: "c1",
    channelId: "ch",
    createdBy,
    kind: "video",
    status,
    startedAt: 0,
    ringExpiresAt: 45_000,
    endedAt: null,
    participants: myStatus
      ? [{ userId: ME, status: myStatus, joinedAt: null, leftAt: null, declinedAt: null }]
      : [],
  };
}

const flow = (fields: Partial<CallFlow>): CallFlow => ({ ...INITIAL_CALL_FLOW, ...fields });
const starting = flow({
  phase: "starting",
  action: "start",
  operationId: "op-1",
  callId: "temp:op-1",
  kind: "audio",
});
const failed = flow({ phase: "failed", action: "join", operationId: "op-2", callId: "c1", error: "Nope" });
const live = flow({ phase: "live", callId: "c1", kind: "video" });

describe("the call flow", () => {
  it.each<[string, CallFlow, CallFlowEvent, Partial<CallFlow>]>([
    ["sync is ignored while busy", starting, { type: "sync", call: null, userId: ME }, starting],
    [
      "sync derives the phase of the call",
      live,
      { type: "sync", call: call("ringing", "other", "invited"), userId: ME },
      { phase: "incoming", callId: "c1", kind: "video", action: null, operationId: null, error: null },
    ],
    [
      "sync keeps a failure's message when the flow falls back to idle",
      failed,
      { type: "sync", call: null, userId: ME },
      { phase: "idle", error: "Nope", callId: null, operationId: null },
    ],
    [
      "sync drops the message when a call takes over",
      failed,
      { type: "sync", call: call("live", "other", "joined"), userId: ME },
      { phase: "live", error: null },
    ],
    [
      "a success of another operation is ignored",
      starting,
      { type: "backendSucceeded", operationId: "op-old", callId: "c1", kind: "audio" },
      starting,
    ],
    [
      "the success of the flow's operation connects with the real call",
      starting,
      { type: "backendSucceeded", operationId: "op-1", callId: "c1", kind: "audio" },
      { phase: "connecting", action: "start", operationId: "op-1", callId: "c1" },
    ],
    [
      "a failure of another operation is ignored",
      starting,
      { type: "operationFailed", operationId: "x", message: "m" },
      starting,
    ],
    [
      "a failure without an operation always counts",
      starting,
      { type: "operationFailed", operationId: null, message: "m" },
      { phase: "failed", error: "m", callId: "temp:op-1" },
    ],
    ["the room joined", starting, { type: "sdkJoined" }, { phase: "live", action: null, operationId: null }],
    [
      "a leave",
      live,
      { type: "leaveRequested", callId: "c1", kind: "video" },
      { phase: "leaving", action: "leave", callId: "c1" },
    ],
    [
      "an end",
      live,
      { type: "endRequested", callId: "c1", kind: "video" },
      { phase: "ending", action: "end" },
    ],
    ["dismiss", failed, { type: "dismiss" }, INITIAL_CALL_FLOW],
  ])("%s", (_name, before, event, after) => {
    const next = nextCallFlow(before, event);
    if (after === before) expect(next).toBe(before);
    else expect(next).toMatchObject(after);
  });

  it.each<[string, Call | null, CallPhase]>([
    ["no call", null, "idle"],
    ["an ended call", call("ended", ME, "joined"), "idle"],
    ["joined", call("ringing", "other", "joined"), "live"],
    ["the creator, ringing, not in the room list", call("ringing", ME, null), "ringing"],
    ["the creator, live, not in the room list", call("live", ME, "left"), "live"],
    ["invited", call("ringing", "other", "invited"), "incoming"],
    ["declined once, the call still on", call("live", "other", "declined"), "incoming"],
  ])("derived phase: %s", (_name, subject, phase) => {
    expect(derivedPhase(subject, ME)).toBe(phase);
  });

  it.each<[CallPhase, string | null, string]>([
    ["starting", "ringing", "Starting call..."],
    ["joining", "ringing", "Joining call..."],
    ["connecting", "live", "Connecting..."],
    ["leaving", "live", "Leaving..."],
    ["ending", "live", "Ending..."],
    ["failed", "live", "Call failed"],
    ["incoming", "ringing", "Ringing. Join when ready."],
    ["incoming", "live", "Live. Join when ready."],
    ["ringing", "ringing", "Ringing in this conversation"],
    ["live", "live", "Live in this conversation"],
    ["idle", "ringing", "Ringing"],
    ["idle", "live", "Live"],
    ["idle", null, "Connecting..."],
  ])("status text: %s with a %s call", (phase, status, text) => {
    expect(callStatusText(phase, status ? { status } : null)).toBe(text);
  });
});

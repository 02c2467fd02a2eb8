// The client-wide call state: the active call of every channel, the call the user is in, the
// participant token for the meeting, and the flow of the operation under way. Plain class with
// subscribe/getSnapshot, so the workspace screen binds it once and tests drive it without React.

import type { ChatApi } from "@client/chat";
import { errorText } from "@client/core/request";
import type { Store } from "@client/core/store";
import type { CallEventKind } from "@client/realtime";
import type { Call, CallKind } from "@client/shared/records";
import {
  type CallFlow,
  type CallFlowEvent,
  derivedFlow,
  INITIAL_CALL_FLOW,
  isActiveCall,
  isBusyPhase,
  isInCall,
  isTempCall,
  nextCallFlow,
  TEMP_CALL_PREFIX,
} from "./flow";
import { type CallTimingTrace, createCallTrace, logCallTiming, monotonicNow, randomBase36 } from "./timing";

/** The calls the service rings for, as the chat API offers them. */
export type CallApi = Pick<
  ChatApi,
  "createCall" | "getActiveChannelCall" | "joinCall" | "declineCall" | "leaveCall" | "endCall"
>;

const CALL_EVENTS: readonly CallEventKind[] = [
  "callStarted",
  "callUpdated",
  "callJoined",
  "callLeft",
  "callDeclined",
  "callMissed",
  "callEnded",
];

/** The realtime call events (the connection's event hub). */
export interface CallEventSource {
  on(kind: CallEventKind, listener: (channelId: string, call: Call) => void): () => void;
  on(
    kind: "callRingingStopped",
    listener: (channelId: string, callId: string, reason: string) => void,
  ): () => void;
}

export interface CallControllerDeps {
  api: CallApi;
  events: CallEventSource;
  /** Runs the listener after every (re)authentication of the realtime connection. */
  addReconnectListener(listener: () => void): () => void;
  clock?: { now(): number; monotonic(): number; random(): number };
}

/** Who is signed in where, and which channels the screen knows. */
export interface CallContext {
  token: string | null;
  userId: string | null;
  orgId: string | null;
  selectedChannelId: string | null;
  channelIds: readonly string[];
}

export interface CallSnapshot {
  callsByChannel: ReadonlyMap<string, Call>;
  activeCall: Call | null;
  callAuthToken: string | null;
  callTiming: CallTimingTrace | null;
  isCallOpen: boolean;
  callFlow: CallFlow;
  userId: string | null;
  /** The last start or join that failed, for the channel it failed in. */
  lastFailure: { channelId: string; message: string } | null;
}

/** At most this many active-call requests run at once during a full refresh. */
export const REFRESH_GROUP_SIZE = 6;
export const RING_MS = 45_000;

const EMPTY_CONTEXT: CallContext = {
  token: null,
  userId: null,
  orgId: null,
  selectedChannelId: null,
  channelIds: [],
};

export function sessionKeyOf(context: Pick<CallContext, "token" | "userId" | "orgId">): string {
  return `${context.token ? "authenticated" : "anonymous"}:${context.userId ?? ""}:${context.orgId ?? ""}`;
}

export class CallController implements Store<CallSnapshot> {
  readonly #api: CallApi;
  readonly #events: CallEventSource;
  readonly #addReconnectListener: CallControllerDeps["addReconnectListener"];
  readonly #clock: NonNullable<CallControllerDeps["clock"]>;

  #context: CallContext = EMPTY_CONTEXT;
  #sessionKey = sessionKeyOf(EMPTY_CONTEXT);
  #calls: ReadonlyMap<string, Call> = new Map();
  #currentCallId: string | null = null;
  #authToken: string | null = null;
  #timing: CallTimingTrace | null = null;
  #open = false;
  #flow: CallFlow = INITIAL_CALL_FLOW;
  #changes = 0;
  readonly #cancelled = new Set<string>();
  #refreshSeq = new Map<string, number>();
  // Reads of a channel that are still good: in flight, or applied, with nothing changed since.
  #reading = new Map<string, { stamp: string; done: Promise<void> }>();
  #readStamp = new Map<string, string>();
  // Counts the socket's authentications after the first: each may have missed events.
  #epoch = 0;
  #firstAuthPending = true;
  #refreshPending = false;
  #refreshScheduled = false;
  #lastFailure: CallSnapshot["lastFailure"] = null;
  // What the last sync event saw: a sync runs when the current call or the user changes.
  #synced: { call: Call | null; userId: string | null } = { call: null, userId: null };

  readonly #listeners = new Set<() => void>();
  #snapshot: CallSnapshot;
  #unsubscribers: Array<() => void> = [];

  constructor(deps: CallControllerDeps, context?: CallContext) {
    this.#api = deps.api;
    this.#events = deps.events;
    this.#addReconnectListener = deps.addReconnectListener;
    this.#clock = deps.clock ?? { now: () => Date.now(), monotonic: monotonicNow, random: Math.random };
    if (context) {
      this.#context = context;
      this.#sessionKey = sessionKeyOf(context);
    }
    this.#snapshot = this.#makeSnapshot();
  }

  // --- binding -------------------------------------------------------------------------------

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  getSnapshot = (): CallSnapshot => this.#snapshot;

  /** Listens to the realtime call events and to reconnects; `dispose` stops it. */
  start(): void {
    if (this.#unsubscribers.length > 0) return;
    for (const kind of CALL_EVENTS)
      this.#unsubscribers.push(
        this.#events.on(kind, (channelId, call) => this.#onCallEvent(channelId, call)),
      );
    this.#unsubscribers.push(
      this.#events.on("callRingingStopped", (channelId, callId, reason) =>
        this.#onRingingStopped(channelId, callId, reason),
      ),
    );
    this.#unsubscribers.push(
      this.#addReconnectListener(() => {
        // The reads the start-up sent beside the first authentication fetch what it would;
        // after a later one, every read must be made afresh.
        if (this.#firstAuthPending) this.#firstAuthPending = false;
        else this.#epoch++;
        void this.refreshAllChannels();
      }),
    );
  }

  /** The workspace screen goes away: the call it holds is left, and the events are let go. */
  dispose(): Promise<void> {
    for (const unsubscribe of this.#unsubscribers.splice(0)) unsubscribe();
    return this.endSession();
  }

  /** Takes the screen's session and selection; a change of session key starts over. */
  setContext(context: CallContext): Promise<void> {
    const key = sessionKeyOf(context);
    let left: Promise<void> = Promise.resolve();
    if (key !== this.#sessionKey) {
      left = this.#resetForSession();
      this.#sessionKey = key;
    }
    this.#context = { ...context, channelIds: [...context.channelIds] };
    this.#commit();
    return left;
  }

  /**
   * Ends the session's call state now, leaving the current call with the token still held
   * (before a sign-out revokes it). Settles when the leave request has.
   */
  endSession(): Promise<void> {
    return this.setContext({ ...EMPTY_CONTEXT });
  }

  // --- reading ---------------------------------------------------------------------------------

  get activeCall(): Call | null {
    return this.#currentCallId ? this.#currentEntry() : null;
  }

  activeCallForChannel(channelId: string): Call | null {
    return this.#calls.get(channelId) ?? null;
  }

  get callAuthToken(): string | null {
    return this.#authToken;
  }

  get callTiming(): CallTimingTrace | null {
    return this.#timing;
  }

  get isCallOpen(): boolean {
    return this.#open;
  }

  get callFlow(): CallFlow {
    return this.#flow;
  }

  get userId(): string | null {
    return this.#context.userId;
  }

  callFlowForChannel(channelId: string): CallFlow {
    const call = this.#calls.get(channelId) ?? null;
    if (call && call.id === this.#currentCallId) return this.#flow;
    return derivedFlow(call, this.#context.userId);
  }

  get callBusy(): boolean {
    return isBusyPhase(this.#flow.phase);
  }

  callBusyForChannel(channelId: string): boolean {
    return isBusyPhase(this.callFlowForChannel(channelId).phase);
  }

  get canEndForEveryone(): boolean {
    const call = this.activeCall;
    return Boolean(call && this.#context.userId && call.createdBy === this.#context.userId);
  }

  // --- operations ------------------------------------------------------------------------------

  /** Starts a call in the channel, or joins the one it already has. */
  async startCall(channelId: string, kind: CallKind): Promise<void> {
    const { token, userId } = this.#context;
    if (!token || !userId || this.callBusy) return;
    // Already in a call (here or elsewhere): bring its screen back rather than ring twice.
    const current = this.activeCall;
    if (current && isActiveCall(current) && isInCall(current, userId)) {
      this.#open = true;
      this.#commit();
      return;
    }
    const existing = this.#calls.get(channelId);
    if (existing && !isTempCall(existing.id) && isActiveCall(existing)) return this.joinCall(existing);

    const operationId = this.#operationId("start");
    const now = this.#clock.now();
    const optimistic: Call = {
      id: `${TEMP_CALL_PREFIX}${operationId}`,
      channelId,
      createdBy: userId,
      kind,
      status: "ringing",
      startedAt: now,
      ringExpiresAt: now + RING_MS,
      endedAt: null,
      participants: [{ userId, status: "joined", joinedAt: now, leftAt: null, declinedAt: null }],
    };
    const trace = createCallTrace("start", optimistic.id, this.#clock);
    this.#changes++;
    this.#apply({ type: "startRequested", operationId, callId: optimistic.id, kind });
    this.#begin(optimistic, trace);

    const sentAt = this.#clock.monotonic();
    try {
      const answer = await this.#api.createCall({ token, channelId, kind });
      this.#log(trace, "backend_response", { backendRoundTripMs: this.#since(sentAt) });
      if (this.#cancelled.delete(operationId)) {
        // The user cancelled meanwhile: the call the service made must not ring on.
        this.#api
          .endCall({ token, callId: answer.call.id })
          .catch((error: unknown) => console.error("Failed to end cancelled optimistic call:", error));
        return;
      }
      if (this.#flow.operationId !== operationId) return;
      this.#removeCall(channelId, optimistic.id);
      this.#connect(operationId, answer);
    } catch (error) {
      const message = errorText(error, "");
      this.#log(trace, "backend_response_error", {
        backendRoundTripMs: this.#since(sentAt),
        message: message || "Unknown start error",
      });
      if (this.#flow.operationId !== operationId) return;
      const adopted = this.activeCall;
      if (adopted && !isTempCall(adopted.id) && isActiveCall(adopted) && adopted.channelId === channelId) {
        // Someone's call reached us first over the socket: join it instead.
        this.#apply({ type: "dismiss" });
        this.#commit();
        return this.joinCall(adopted);
      }
      this.#removeCall(channelId, optimistic.id);
      this.#dismiss();
      this.#apply({ type: "operationFailed", operationId, message: message || "Failed to start call" });
      this.#lastFailure = { channelId, message: message || "Failed to start call" };
      this.#commit();
      console.error("Failed to start call:", error);
    }
  }

  /** A start or join goes out: its call is the current one, the screen opens, the trace starts. */
  #begin(call: Call, trace: CallTimingTrace): void {
    this.#setCall(call);
    this.#currentCallId = call.id;
    this.#authToken = null;
    this.#timing = trace;
    this.#open = true;
    this.#lastFailure = null;
    this.#commit();
    this.#log(trace, "client_click");
    this.#log(trace, "backend_request_start");
  }

  /** The service's answer to a start or join: its call is the current one, with its token. */
  #connect(operationId: string, answer: { call: Call; authToken: string }): void {
    this.#setCall(answer.call);
    this.#currentCallId = answer.call.id;
    this.#authToken = answer.authToken;
    this.#open = true;
    this.#apply({ type: "backendSucceeded", operationId, callId: answer.call.id, kind: answer.call.kind });
    this.#commit();
  }

  /** Joins the call (by default the current one) and opens the call screen. */
  async joinCall(call: Call | null = this.activeCall): Promise<void> {
    const { token, userId } = this.#context;
    if (!token || !call || this.callBusy || isTempCall(call.id)) return;
    // The call screen of the call the user is in only comes back; joining again would swap
    // the participant token and drop the meeting.
    if (call.id === this.#currentCallId && this.#authToken && isInCall(call, userId)) {
      this.#open = true;
      this.#commit();
      return;
    }
    this.#leaveOtherCall(token, call);

    const operationId = this.#operationId("join");
    const trace = createCallTrace("join", call.id, this.#clock);
    this.#changes++;
    this.#apply({ type: "joinRequested", operationId, callId: call.id, kind: call.kind });
    this.#begin(call, trace);

    const sentAt = this.#clock.monotonic();
    try {
      const answer = await this.#api.joinCall({ token, callId: call.id });
      this.#log(trace, "backend_response", { backendRoundTripMs: this.#since(sentAt) });
      if (this.#cancelled.delete(operationId)) {
        this.#api
          .leaveCall({ token, callId: answer.call.id })
          .catch((error: unknown) => console.error("Failed to leave cancelled optimistic join:", error));
        return;
      }
      if (this.#flow.operationId !== operationId) return;
      this.#connect(operationId, answer);
    } catch (error) {
      const message = errorText(error, "");
      this.#log(trace, "backend_response_error", {
        backendRoundTripMs: this.#since(sentAt),
        message: message || "Unknown join error",
      });
      if (this.#flow.operationId !== operationId) return;
      this.#dismiss();
      this.#apply({ type: "operationFailed", operationId, message: message || "Failed to join call" });
      this.#lastFailure = { channelId: call.channelId, message: message || "Failed to join call" };
      this.#commit();
      console.error("Failed to join call:", error);
    }
  }

  /** Declines a ringing call the user has not joined. */
  async declineCall(call: Call | null = this.activeCall): Promise<void> {
    const { token } = this.#context;
    if (!token || !call || this.callBusy || isTempCall(call.id)) return;
    // Declining another channel's ringing call must not disturb the call the user is in.
    const ownsFlow = !this.#currentCallId || this.#currentCallId === call.id;
    if (ownsFlow) this.#apply({ type: "leaveRequested", callId: call.id, kind: call.kind });
    this.#changes++;
    this.#removeCall(call.channelId, call.id);
    if (this.#currentCallId === call.id) this.#dismiss();
    this.#commit();
    try {
      await this.#api.declineCall({ token, callId: call.id });
    } catch (error) {
      void this.#restore(call.channelId);
      console.error("Failed to decline call:", error);
    } finally {
      if (ownsFlow) {
        this.#apply({ type: "dismiss" });
        this.#commit();
      }
    }
  }

  /** Leaves the current call (or cancels the start or join under way). */
  leaveCall(): Promise<void> {
    return this.#hangUp("leave");
  }

  /** Ends the current call for everyone. */
  endCall(): Promise<void> {
    return this.#hangUp("end");
  }

  /** The meeting reports that the user is out of the room. */
  handleRoomLeft(state: string): Promise<void> {
    const call = this.activeCall;
    if (state === "ended" && call && call.createdBy === this.#context.userId) return this.endCall();
    return this.leaveCall();
  }

  /** The meeting reports that the user is in the room. */
  markSdkJoined(): void {
    this.#apply({ type: "sdkJoined" });
    this.#commit();
  }

  /** Forgets the last failure notice. */
  dismissFailure(): void {
    if (!this.#lastFailure) return;
    this.#lastFailure = null;
    this.#commit();
  }

  /**
   * Re-reads the channel's active call; late or overlapped answers are dropped. A read of the
   * channel that nothing has overtaken since (no call event, no local change, no reconnect)
   * answers for it instead of a second request.
   */
  refreshActiveCall(channelId: string): Promise<void> {
    const { token } = this.#context;
    if (!token) return Promise.resolve();
    const stamp = `${this.#sessionKey}\n${token}\n${this.#changes}\n${this.#epoch}`;
    if (!this.callBusy) {
      const reading = this.#reading.get(channelId);
      if (reading?.stamp === stamp) return reading.done;
      if (this.#readStamp.get(channelId) === stamp) return Promise.resolve();
    }
    const done = this.#read(channelId, token, stamp).finally(() => {
      if (this.#reading.get(channelId)?.done === done) this.#reading.delete(channelId);
    });
    this.#reading.set(channelId, { stamp, done });
    return done;
  }

  async #read(channelId: string, token: string, stamp: string): Promise<void> {
    const key = this.#sessionKey;
    const changes = this.#changes;
    const seq = (this.#refreshSeq.get(channelId) ?? 0) + 1;
    this.#refreshSeq.set(channelId, seq);
    const wasBusy = this.callBusy;
    try {
      const answer = await this.#api.getActiveChannelCall({ token, channelId });
      const moved = this.#changes !== changes;
      const busy = wasBusy || this.callBusy;
      if (
        key !== this.#sessionKey ||
        token !== this.#context.token ||
        moved ||
        this.#refreshSeq.get(channelId) !== seq ||
        busy
      ) {
        // Something changed while the answer travelled: read everything again once calm.
        if (moved || busy) {
          this.#refreshPending = true;
          this.#runPendingRefresh();
        }
        return;
      }
      const call = isActiveCall(answer?.call) ? answer.call : null;
      const current = this.activeCall;
      this.#readStamp.set(channelId, stamp);
      this.#applyCall(channelId, call);
      if (!call && current && current.channelId === channelId) {
        this.#dismiss();
        this.#apply({ type: "reset" });
      }
      this.#commit();
    } catch (error) {
      console.error("Failed to load active call:", error);
    }
  }

  /** Re-reads every channel the screen knows, six at a time; deferred while busy. */
  async refreshAllChannels(): Promise<void> {
    if (this.callBusy) {
      this.#refreshPending = true;
      return;
    }
    this.#refreshPending = false;
    const ids = new Set<string>(this.#context.channelIds);
    for (const channelId of this.#calls.keys()) ids.add(channelId);
    const current = this.activeCall;
    if (current) ids.add(current.channelId);
    if (this.#context.selectedChannelId) ids.add(this.#context.selectedChannelId);
    const list = [...ids];
    for (let i = 0; i < list.length; i += REFRESH_GROUP_SIZE)
      await Promise.all(list.slice(i, i + REFRESH_GROUP_SIZE).map((id) => this.refreshActiveCall(id)));
  }

  // --- realtime --------------------------------------------------------------------------------

  #onCallEvent(channelId: string, call: Call): void {
    const active = isActiveCall(call) ? call : null;
    const current = this.#currentCallId;
    // The socket's copy of our own new call can arrive before the start answer: it takes the
    // optimistic call's place.
    if (
      active &&
      this.#flow.action === "start" &&
      this.#flow.phase === "starting" &&
      current !== null &&
      isTempCall(current) &&
      this.#calls.get(channelId)?.id === current &&
      call.channelId === channelId
    )
      this.#currentCallId = call.id;
    this.#changes++;
    this.#applyCall(channelId, active);
    if (call.id === this.#currentCallId && !active) {
      this.#dismiss();
      this.#apply({ type: "reset" });
    }
    this.#commit();
  }

  #onRingingStopped(channelId: string, callId: string, reason: string): void {
    if (reason === "answered") return;
    this.#removeCall(channelId, callId);
    this.#changes++;
    if (callId === this.#currentCallId) {
      this.#dismiss();
      this.#apply({ type: "reset" });
    }
    this.#commit();
  }

  // --- internals -------------------------------------------------------------------------------

  async #hangUp(action: "leave" | "end"): Promise<void> {
    if (this.#flow.operationId) this.#cancelled.add(this.#flow.operationId);
    this.#changes++;
    const { token } = this.#context;
    const call = this.activeCall;
    if (!token || !call || isTempCall(call.id)) {
      // Nothing reached the service yet; a start in flight is undone when its answer comes.
      if (call) this.#removeCall(call.channelId, call.id);
      this.#dismiss();
      this.#apply({ type: "dismiss" });
      this.#commit();
      return;
    }
    this.#apply(
      action === "leave"
        ? { type: "leaveRequested", callId: call.id, kind: call.kind }
        : { type: "endRequested", callId: call.id, kind: call.kind },
    );
    this.#dismiss();
    this.#removeCall(call.channelId, call.id);
    this.#commit();
    try {
      const answer =
        action === "leave"
          ? await this.#api.leaveCall({ token, callId: call.id })
          : await this.#api.endCall({ token, callId: call.id });
      // Others may still be in it: a call that stays active stays listed.
      if (answer?.call && this.#context.token === token)
        this.#applyCall(answer.call.channelId ?? call.channelId, answer.call);
    } catch (error) {
      void this.#restore(call.channelId);
      console.error(action === "leave" ? "Failed to leave call:" : "Failed to end call:", error);
    } finally {
      this.#apply({ type: "dismiss" });
      this.#commit();
    }
  }

  /** Joining a call elsewhere leaves the one the user is in, so nobody sits in two. */
  #leaveOtherCall(token: string, next: Call): void {
    const current = this.activeCall;
    if (!current || current.id === next.id || isTempCall(current.id)) return;
    if (!isActiveCall(current) || !isInCall(current, this.#context.userId)) return;
    this.#removeCall(current.channelId, current.id);
    this.#api.leaveCall({ token, callId: current.id }).then(
      (answer) => {
        if (answer?.call && this.#context.token === token) {
          this.#applyCall(answer.call.channelId ?? current.channelId, answer.call);
          this.#commit();
        }
      },
      (error: unknown) => {
        void this.#restore(current.channelId);
        console.error("Failed to leave call:", error);
      },
    );
  }

  /** After a failed decline, leave or end: the card shows what the service holds. */
  async #restore(channelId?: string): Promise<void> {
    const target = channelId ?? this.activeCall?.channelId ?? this.#context.selectedChannelId;
    const { token } = this.#context;
    if (!token || !target) return;
    const key = this.#sessionKey;
    try {
      const answer = await this.#api.getActiveChannelCall({ token, channelId: target });
      if (key !== this.#sessionKey || token !== this.#context.token) return;
      this.#changes++;
      this.#applyCall(target, isActiveCall(answer?.call) ? answer.call : null);
      this.#commit();
    } catch (error) {
      console.error("Failed to restore active call state:", error);
    }
  }

  #resetForSession(): Promise<void> {
    const token = this.#context.token;
    const call = this.activeCall;
    let left: Promise<void> = Promise.resolve();
    if (token && call && !isTempCall(call.id)) {
      left = this.#api.leaveCall({ token, callId: call.id }).then(
        () => undefined,
        (error: unknown) => console.error("Failed to leave previous-session call:", error),
      );
    }
    if (this.#flow.operationId) this.#cancelled.add(this.#flow.operationId);
    this.#changes++;
    this.#calls = new Map();
    this.#currentCallId = null;
    this.#authToken = null;
    this.#timing = null;
    this.#open = false;
    this.#lastFailure = null;
    this.#refreshSeq = new Map();
    this.#reading = new Map();
    this.#readStamp = new Map();
    this.#firstAuthPending = true;
    this.#apply({ type: "reset" });
    this.#commit();
    return left;
  }

  #currentEntry(): Call | null {
    for (const call of this.#calls.values()) if (call.id === this.#currentCallId) return call;
    return null;
  }

  #setCall(call: Call): void {
    const next = new Map(this.#calls);
    next.set(call.channelId, call);
    this.#calls = next;
  }

  #removeCall(channelId: string, callId: string): void {
    if (this.#calls.get(channelId)?.id !== callId) return;
    const next = new Map(this.#calls);
    next.delete(channelId);
    this.#calls = next;
  }

  #applyCall(channelId: string, call: Call | null): void {
    if (call && isActiveCall(call)) {
      const next = new Map(this.#calls);
      next.set(channelId, call);
      this.#calls = next;
    } else if (this.#calls.has(channelId)) {
      const next = new Map(this.#calls);
      next.delete(channelId);
      this.#calls = next;
    }
  }

  #dismiss(): void {
    this.#currentCallId = null;
    this.#authToken = null;
    this.#timing = null;
    this.#open = false;
  }

  #apply(event: CallFlowEvent): void {
    this.#flow = nextCallFlow(this.#flow, event);
  }

  #operationId(action: "start" | "join"): string {
    return `${action}:${this.#clock.now()}:${randomBase36(8, this.#clock.random)}`;
  }

  #since(at: number): number {
    return Math.round(this.#clock.monotonic() - at);
  }

  #log(trace: CallTimingTrace, step: Parameters<typeof logCallTiming>[1], extra?: Record<string, unknown>) {
    logCallTiming(trace, step, extra, this.#clock.monotonic);
  }

  /** Applies the sync rule, publishes a new snapshot and runs a refresh that waited. */
  #commit(): void {
    const current = this.activeCall;
    const call = isActiveCall(current) ? current : null;
    const userId = this.#context.userId;
    if (call !== this.#synced.call || userId !== this.#synced.userId) {
      this.#synced = { call, userId };
      this.#apply({ type: "sync", call, userId });
    }
    this.#snapshot = this.#makeSnapshot();
    for (const listener of [...this.#listeners]) listener();
    this.#runPendingRefresh();
  }

  #runPendingRefresh(): void {
    if (!this.#refreshPending || this.callBusy || this.#refreshScheduled) return;
    this.#refreshScheduled = true;
    queueMicrotask(() => {
      this.#refreshScheduled = false;
      if (this.#refreshPending && !this.callBusy) void this.refreshAllChannels();
    });
  }

  #makeSnapshot(): CallSnapshot {
    return {
      callsByChannel: this.#calls,
      activeCall: this.activeCall,
      callAuthToken: this.#authToken,
      callTiming: this.#timing,
      isCallOpen: this.#open,
      callFlow: this.#flow,
      userId: this.#context.userId,
      lastFailure: this.#lastFailure,
    };
  }
}

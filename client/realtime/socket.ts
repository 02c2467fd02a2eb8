// The transport of the realtime connection: it connects, authenticates, keeps the channels
// joined and the read receipts and mutations waiting, and reconnects with back-off. Every
// frame it reads goes, parsed once, to the one handler it is given (the dispatcher).
import { type ClientFrame, isUnknownFrame, type ParsedServerFrame, parseServerFrame } from "./protocol";

export type ConnectionState = "idle" | "connecting" | "reconnecting" | "authenticated" | "offline" | "closed";
export type PresenceHeartbeatState = "online" | "away";

/** A read position: `lastReadSeq` is a positive sequence number when known. */
export interface ReadReceipt {
  timestamp: number;
  lastReadSeq?: number;
}

export interface QueuedMutation {
  channelId: string;
  update: unknown;
}

/** The part of a WebSocket the client uses (the page's WebSocket, or `ws` in Node). */
export interface SocketLike {
  readonly readyState: number;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onclose: ((event: { code: number; reason: string; wasClean: boolean }) => void) | null;
  onerror: ((event: { type?: string }) => void) | null;
  send(data: string): void;
  close(code?: number, reason?: string): void;
}

const CONNECTING = 0;
const OPEN = 1;

/** Network and window state the client reacts to. */
export interface SystemEnvironment {
  isOnline(): boolean;
  visibilityState(): string;
  subscribe(handlers: { online(): void; offline(): void; visibility(): void }): () => void;
}

export const browserEnvironment: SystemEnvironment = {
  isOnline: () => (typeof navigator === "undefined" ? true : navigator.onLine !== false),
  visibilityState: () => (typeof document === "undefined" ? "visible" : document.visibilityState),
  subscribe(handlers) {
    if (typeof window === "undefined" || typeof document === "undefined") return () => {};
    window.addEventListener("online", handlers.online);
    window.addEventListener("offline", handlers.offline);
    document.addEventListener("visibilitychange", handlers.visibility);
    return () => {
      window.removeEventListener("online", handlers.online);
      window.removeEventListener("offline", handlers.offline);
      document.removeEventListener("visibilitychange", handlers.visibility);
    };
  },
};

export type LogLevel = "debug" | "info" | "warn" | "error";
export type SocketLogger = (level: LogLevel, message: string, context: Record<string, unknown>) => void;

const consoleLogger: SocketLogger = (level, message, context) => {
  const line = `[WS] ${message}`;
  if (level === "error") console.error(line, context);
  else if (level === "warn") console.warn(line, context);
  else if (level === "info") console.info(line, context);
  else console.debug(line, context);
};

export interface ChatSocketOptions {
  url: string;
  /** Every server frame, parsed once; the socket has already acted on its own frames. */
  onServerFrame: (frame: ParsedServerFrame) => void;
  getTimezone?: () => string;
  onConnectionStateChange?: (state: ConnectionState) => void;
  /**
   * The service closed the socket because the session is no longer valid (4001): told the
   * token it was authenticated with and the close reason, which may say why.
   */
  onSessionRevoked?: (token: string, reason: string) => void;
  onReconnect?: (() => void) | null;
  logger?: SocketLogger;
  createSocket?: (url: string) => SocketLike;
  environment?: SystemEnvironment;
  random?: () => number;
  now?: () => number;
}

export const AUTH_TIMEOUT_MS = 8000;
export const RECONNECT_CAP_MS = 15000;
export const ONLINE_DEBOUNCE_MS = 750;
export const HEARTBEAT_BASE_MS = 25000;

const SESSION_INVALID_CODE = 4001;
const SESSION_INVALID_REASON = "Session invalidated";
const TERMINAL_CLOSE_CODES = new Set([SESSION_INVALID_CODE, 4003]);
const TERMINAL_CLOSE_REASONS = new Set([SESSION_INVALID_REASON, "Workspace access revoked"]);

function systemTimezone(): string {
  return Intl.DateTimeFormat().resolvedOptions().timeZone;
}

/** A uniformly random whole number from 0 to max - 1. */
function jitter(random: () => number, max: number): number {
  return Math.floor(random() * max);
}

/**
 * The realtime connection of a session: authenticates, keeps channel subscriptions,
 * read receipts and mutations across reconnects, and reconnects with back-off.
 */
export class ChatSocketClient {
  readonly url: string;
  onReconnect: (() => void) | null;

  private ws: SocketLike | null = null;
  private token: string | null = null;
  private isAuthenticated = false;
  private readonly subscribedChannels = new Set<string>();
  private readonly pendingReadReceipts = new Map<string, ReadReceipt>();
  private messageQueue: QueuedMutation[] = [];
  private authTimeout: ReturnType<typeof setTimeout> | null = null;
  private reconnectTimeout: ReturnType<typeof setTimeout> | null = null;
  private presenceHeartbeatTimeout: ReturnType<typeof setTimeout> | null = null;
  private presenceState: PresenceHeartbeatState = "online";
  private connectionState: ConnectionState = "idle";
  private connectionGeneration = 0;
  private reconnectAttempt = 0;
  private manuallyDisconnected = false;
  private lastNetworkReconnectAt = Number.NEGATIVE_INFINITY;

  private readonly onServerFrame: ChatSocketOptions["onServerFrame"];
  private readonly getTimezone: () => string;
  private readonly onConnectionStateChange?: (state: ConnectionState) => void;
  private readonly onSessionRevoked?: (token: string, reason: string) => void;
  private readonly logger: SocketLogger;
  private readonly createSocket: (url: string) => SocketLike;
  private readonly environment: SystemEnvironment;
  private readonly random: () => number;
  private readonly now: () => number;
  private readonly unsubscribeEnvironment: () => void;

  constructor(options: ChatSocketOptions) {
    this.url = options.url;
    this.onServerFrame = options.onServerFrame;
    this.getTimezone = options.getTimezone ?? systemTimezone;
    this.onConnectionStateChange = options.onConnectionStateChange;
    this.onSessionRevoked = options.onSessionRevoked;
    this.onReconnect = options.onReconnect ?? null;
    this.logger = options.logger ?? consoleLogger;
    this.createSocket = options.createSocket ?? ((url) => new WebSocket(url) as unknown as SocketLike);
    this.environment = options.environment ?? browserEnvironment;
    this.random = options.random ?? Math.random;
    this.now = options.now ?? Date.now;
    this.unsubscribeEnvironment = this.environment.subscribe({
      online: () => this.reconnectNow("browser-online"),
      offline: () => this.setState("offline"),
      visibility: () =>
        this.setPresenceState(this.environment.visibilityState() === "hidden" ? "away" : "online"),
    });
  }

  get state(): ConnectionState {
    return this.connectionState;
  }

  get authenticated(): boolean {
    return this.isAuthenticated;
  }

  /** Stops following the system's network and visibility notifications. */
  dispose(): void {
    this.unsubscribeEnvironment();
  }

  connect(token: string): void {
    const state = this.ws?.readyState;
    if ((state === OPEN || state === CONNECTING) && token === this.token) return;
    this.token = token;
    this.manuallyDisconnected = false;
    this.isAuthenticated = false;
    const generation = ++this.connectionGeneration;
    this.clearAuthTimeout();
    if (this.ws) {
      this.closeSocket(this.ws, "Reconnecting");
      this.ws = null;
    }
    this.setState(this.reconnectAttempt > 0 ? "reconnecting" : "connecting");
    this.log("info", "Connecting");

    const ws = this.createSocket(this.url);
    this.ws = ws;
    const current = () => generation === this.connectionGeneration;
    ws.onopen = () => {
      if (current()) this.handleOpen(ws);
    };
    ws.onmessage = (event) => {
      if (current()) this.handleFrame(event.data);
    };
    ws.onclose = (event) => {
      if (current()) this.handleClose(event);
    };
    ws.onerror = (event) => {
      if (current()) this.log("warn", "Socket error event fired", { eventType: event?.type ?? "error" });
    };
  }

  disconnect(): void {
    this.manuallyDisconnected = true;
    this.connectionGeneration++;
    this.clearAuthTimeout();
    this.clearReconnectTimeout();
    this.token = null;
    this.isAuthenticated = false;
    this.reconnectAttempt = 0;
    this.stopHeartbeat();
    this.subscribedChannels.clear();
    this.pendingReadReceipts.clear();
    if (this.ws) {
      this.log("info", "Disconnecting socket");
      this.closeSocket(this.ws, "Client disconnect");
      this.ws = null;
    }
    this.setState("closed");
  }

  reconnectNow(reason = "manual"): void {
    if (!this.token || this.manuallyDisconnected) return;
    const now = this.now();
    if (reason !== "manual" && now - this.lastNetworkReconnectAt < ONLINE_DEBOUNCE_MS) return;
    this.lastNetworkReconnectAt = now;
    this.clearReconnectTimeout();
    this.reconnectAttempt = 0;
    this.connectionGeneration++;
    this.isAuthenticated = false;
    this.stopHeartbeat();
    this.clearAuthTimeout();
    if (this.ws) {
      this.closeSocket(this.ws, `Reconnect: ${reason}`);
      this.ws = null;
    }
    this.setState("connecting");
    this.connect(this.token);
  }

  joinChannel(channelId: string): void {
    this.subscribedChannels.add(channelId);
    if (this.isReady() && this.token) this.sendJoin(channelId);
  }

  leaveChannel(channelId: string): void {
    this.subscribedChannels.delete(channelId);
  }

  markChannelAsRead(channelId: string, receipt: number | { timestamp?: number; lastReadSeq?: number }): void {
    const normalized: ReadReceipt =
      typeof receipt === "number"
        ? { timestamp: receipt }
        : { timestamp: receipt.timestamp ?? this.now(), lastReadSeq: receipt.lastReadSeq };
    if (this.isReady()) {
      this.sendReadReceipt(channelId, normalized);
      return;
    }
    const pending = this.pendingReadReceipts.get(channelId);
    if (!pending || isAtLeastAsNew(normalized, pending)) this.pendingReadReceipts.set(channelId, normalized);
  }

  sendMutation(channelId: string, update: unknown): void {
    if (this.isReady()) {
      this.send({ type: "mutation", channelId, update });
      return;
    }
    this.log("info", "Not connected, queueing mutation", { channelId });
    this.messageQueue.push({ channelId, update });
  }

  setPresenceState(state: string): void {
    const next: PresenceHeartbeatState = state === "away" ? "away" : "online";
    if (next === this.presenceState) return;
    this.presenceState = next;
    if (this.isAuthenticated) this.sendHeartbeat();
  }

  private handleOpen(ws: SocketLike): void {
    this.log("info", "Socket open");
    this.clearAuthTimeout();
    this.authTimeout = setTimeout(() => {
      this.authTimeout = null;
      if (!this.isAuthenticated) this.log("error", "Authentication handshake timed out");
    }, AUTH_TIMEOUT_MS);
    if (this.token && ws.readyState === OPEN) {
      ws.send(JSON.stringify({ type: "auth", token: this.token, timezone: this.getTimezone() }));
    }
  }

  private handleFrame(data: unknown): void {
    if (typeof data !== "string") {
      this.log("warn", "Ignoring non-text message");
      return;
    }
    let frame: ParsedServerFrame;
    try {
      frame = parseServerFrame(data);
    } catch (error) {
      console.error("[WS] Failed to process message:", error);
      return;
    }
    if (!isUnknownFrame(frame)) {
      // The frames that concern the connection itself.
      if (frame.type === "authenticated") this.completeHandshake();
      else if (frame.type === "channel-deleted") this.subscribedChannels.delete(frame.channelId);
    }
    try {
      this.onServerFrame(frame);
    } catch (error) {
      console.error("[WS] Failed to process message:", error);
    }
  }

  /** Whether the channel's events are subscribed (re-joined after every authentication). */
  isSubscribed(channelId: string): boolean {
    return this.subscribedChannels.has(channelId);
  }

  private completeHandshake(): void {
    this.isAuthenticated = true;
    this.reconnectAttempt = 0;
    this.setState("authenticated");
    this.clearAuthTimeout();
    this.log("info", "Authenticated");

    this.sendHeartbeat();
    this.armHeartbeat();
    for (const channelId of this.subscribedChannels) this.sendJoin(channelId);
    for (const [channelId, receipt] of this.pendingReadReceipts) this.sendReadReceipt(channelId, receipt);
    this.pendingReadReceipts.clear();
    while (this.messageQueue.length > 0) {
      const [mutation] = this.messageQueue.splice(0, 1);
      this.send({ type: "mutation", channelId: mutation.channelId, update: mutation.update });
    }
    try {
      this.onReconnect?.();
    } catch (error) {
      console.error("[WS] Reconnect listener failed:", error);
    }
  }

  private handleClose(event: { code: number; reason: string; wasClean: boolean }): void {
    this.isAuthenticated = false;
    this.stopHeartbeat();
    this.clearAuthTimeout();
    this.log(event.wasClean ? "warn" : "error", "Socket closed", {
      code: event.code,
      reason: event.reason || "(empty)",
      wasClean: event.wasClean,
    });
    if (!this.token || this.manuallyDisconnected) {
      this.setState("closed");
      return;
    }
    if (TERMINAL_CLOSE_CODES.has(event.code) || TERMINAL_CLOSE_REASONS.has(event.reason)) {
      this.setState("closed");
      if (event.code === SESSION_INVALID_CODE || event.reason === SESSION_INVALID_REASON) {
        try {
          this.onSessionRevoked?.(this.token, event.reason);
        } catch (error) {
          console.error("[WS] Session end listener failed:", error);
        }
      }
      return;
    }
    this.scheduleReconnect("socket-close");
  }

  private scheduleReconnect(reason: string): void {
    if (!this.token || this.manuallyDisconnected) return;
    this.clearReconnectTimeout();
    if (!this.environment.isOnline()) {
      this.setState("offline");
      this.log("info", "Deferring reconnect while browser is offline");
      return;
    }
    this.reconnectAttempt++;
    const base = Math.min(RECONNECT_CAP_MS, 1000 * 2 ** Math.min(this.reconnectAttempt - 1, 4));
    const delay = base + jitter(this.random, 500);
    this.setState("reconnecting");
    this.log("info", "Scheduling reconnect", { delay, reason, attempt: this.reconnectAttempt });
    this.reconnectTimeout = setTimeout(() => {
      this.reconnectTimeout = null;
      if (this.token && !this.manuallyDisconnected) this.connect(this.token);
    }, delay);
  }

  private armHeartbeat(): void {
    this.stopHeartbeat();
    this.presenceHeartbeatTimeout = setTimeout(() => {
      this.presenceHeartbeatTimeout = null;
      this.sendHeartbeat();
      if (this.isAuthenticated) this.armHeartbeat();
    }, HEARTBEAT_BASE_MS + jitter(this.random, 10000));
  }

  private stopHeartbeat(): void {
    if (this.presenceHeartbeatTimeout !== null) clearTimeout(this.presenceHeartbeatTimeout);
    this.presenceHeartbeatTimeout = null;
  }

  private clearAuthTimeout(): void {
    if (this.authTimeout !== null) clearTimeout(this.authTimeout);
    this.authTimeout = null;
  }

  private clearReconnectTimeout(): void {
    if (this.reconnectTimeout !== null) clearTimeout(this.reconnectTimeout);
    this.reconnectTimeout = null;
  }

  private isReady(): boolean {
    return this.ws?.readyState === OPEN && this.isAuthenticated;
  }

  private send(frame: ClientFrame): boolean {
    if (this.ws?.readyState !== OPEN) return false;
    this.ws.send(JSON.stringify(frame));
    return true;
  }

  private sendJoin(channelId: string): void {
    this.send({ type: "join", channelId, token: this.token, timezone: this.getTimezone() });
  }

  private sendReadReceipt(channelId: string, receipt: ReadReceipt): void {
    const frame: ClientFrame = { type: "mark-read", channelId, timestamp: receipt.timestamp };
    if (typeof receipt.lastReadSeq === "number") frame.lastReadSeq = receipt.lastReadSeq;
    this.send(frame);
  }

  private sendHeartbeat(): void {
    if (this.isAuthenticated) this.send({ type: "presence-heartbeat", state: this.presenceState });
  }

  private closeSocket(ws: SocketLike, reason: string): void {
    try {
      ws.close(1000, reason);
    } catch (error) {
      this.log("warn", "Closing the socket failed", { error: String(error) });
    }
  }

  private setState(state: ConnectionState): void {
    if (state === this.connectionState) return;
    this.connectionState = state;
    this.onConnectionStateChange?.(state);
  }

  private log(level: LogLevel, message: string, fields: Record<string, unknown> = {}): void {
    this.logger(level, message, {
      url: this.url,
      readyState: this.ws ? this.ws.readyState : null,
      authenticated: this.isAuthenticated,
      subscribedChannels: this.subscribedChannels.size,
      queuedMutations: this.messageQueue.length,
      pendingReadReceipts: this.pendingReadReceipts.size,
      online: this.environment.isOnline(),
      visibilityState: this.environment.visibilityState(),
      ...fields,
    });
  }
}

/** Whether a receipt may replace the pending one of its channel. */
function isAtLeastAsNew(next: ReadReceipt, pending: ReadReceipt): boolean {
  const nextSeq = typeof next.lastReadSeq === "number";
  const pendingSeq = typeof pending.lastReadSeq === "number";
  if (nextSeq && pendingSeq) return next.lastReadSeq! >= pending.lastReadSeq!;
  if (nextSeq) return true;
  if (pendingSeq) return false;
  return next.timestamp >= pending.timestamp;
}

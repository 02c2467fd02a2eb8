// The messages this client sends, from the moment they are written until the service has
// stored them. Sends go out one at a time in the order written; while the connection or the
// service is down they wait (shown as sending) and go out by themselves once it is back.
// A send the service refused waits for the user's "Retry". Everything waiting is kept in
// local storage per user and workspace, so a reload or restart loses nothing.
import { errorText, isQuorvelApiError } from "@client/core/request";
import { outboxKey } from "@client/core/session";
import { type ChatMessage, type MessageRecord, toMessage } from "@client/shared/records";
import { type ChannelStore, type LocalEntrySource, TEMP_ID_PREFIX } from "./channelStore";

/** One send that the service has not stored yet. */
export interface QueuedSend {
  clientMessageId: string;
  channelId: string;
  userId: string;
  text: string;
  attachmentIds?: string[];
  timestamp: number;
  /** Set once the service refused the send: the reason shown beside "Retry". */
  error?: string;
}

export type SendOperation = (
  channelId: string,
  text: string,
  attachmentIds: string[] | undefined,
  clientMessageId: string,
) => Promise<MessageRecord>;

export interface QueueTimers {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface SendQueueDeps {
  store: ChannelStore;
  send: SendOperation;
  storage?: Pick<Storage, "getItem" | "setItem" | "removeItem"> | null;
  timers?: QueueTimers;
  newId?: () => string;
  now?: () => number;
}

/** First wait after an outage; it doubles with every further failure up to the cap. */
export const RETRY_BASE_MS = 1000;
export const RETRY_MAX_MS = 30_000;
/** A send without an answer this long counts as lost on the way and is tried again. */
export const SEND_TIMEOUT_MS = 20_000;

const OUTAGE_STATUSES = new Set([408, 429]);

class SendTimeout extends Error {
  override readonly name = "TimeoutError";
}

/**
 * Whether a send failed because the connection or the service is down (and is worth
 * sending again as it is), rather than refused by the service.
 */
export function isOutage(error: unknown): boolean {
  if (isQuorvelApiError(error))
    return error.status === 0 || error.status >= 500 || OUTAGE_STATUSES.has(error.status);
  if (error instanceof TypeError) return true;
  const name = error && typeof error === "object" && "name" in error ? String(error.name) : "";
  return name === "AbortError" || name === "TimeoutError" || name === "NetworkError";
}

function isQueuedSend(value: unknown): value is QueuedSend {
  if (!value || typeof value !== "object") return false;
  const entry = value as Record<string, unknown>;
  return (
    typeof entry.clientMessageId === "string" &&
    typeof entry.channelId === "string" &&
    typeof entry.userId === "string" &&
    typeof entry.text === "string" &&
    typeof entry.timestamp === "number"
  );
}

export function localIdOf(clientMessageId: string): string {
  return `${TEMP_ID_PREFIX}${clientMessageId}`;
}

/** The timeline entry of a send: sending while it waits, failed once refused. */
export function localEntryOf(entry: QueuedSend): ChatMessage {
  const message: ChatMessage = {
    id: localIdOf(entry.clientMessageId),
    clientMessageId: entry.clientMessageId,
    text: entry.text,
    userId: entry.userId,
    timestamp: entry.timestamp,
    edited: false,
    deleted: false,
    attachments: [],
    reactions: [],
    threadCount: 0,
    threadParticipantIds: [],
    isBot: false,
    botName: null,
    botAvatarUrl: null,
  };
  if (entry.error === undefined) message._optimistic = true;
  else Object.assign(message, { _optimistic: false, _failed: true, _error: entry.error });
  if (entry.attachmentIds) message._attachmentIds = entry.attachmentIds;
  return message;
}

export class SendQueue implements LocalEntrySource {
  private entries: QueuedSend[] = [];
  private scope: { userId: string; orgId: string } | null = null;
  // Bumped on every change of scope: an answer for an earlier one is not applied.
  private generation = 0;
  private inFlight: string | null = null;
  private retryHandle: unknown = null;
  private failures = 0;
  // Callers waiting for the outcome of a send's next attempt (sent, refused or held back).
  private readonly waiters = new Map<string, Array<() => void>>();
  // Sends with files show no entry until they are held back or refused.
  private readonly hidden = new Set<string>();
  // Sends the user asked to retry: a refusal then reads as a failed retry.
  private readonly retried = new Set<string>();
  private readonly listeners = new Set<() => void>();
  private readonly timers: QueueTimers;
  private readonly newId: () => string;
  private readonly now: () => number;

  constructor(private readonly deps: SendQueueDeps) {
    this.timers = deps.timers ?? {
      setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
      clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
    };
    this.newId = deps.newId ?? (() => crypto.randomUUID());
    this.now = deps.now ?? Date.now;
    deps.store.setLocalEntrySource(this);
  }

  /** The sends waiting (and refused) in order; for tests and the soak's accounting. */
  pending(): readonly QueuedSend[] {
    return this.entries;
  }

  /** Told whenever the waiting sends change. */
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /**
   * The signed-in user and workspace: their stored sends come back (into the open timeline
   * too) and go out. Null for no session; what is stored stays for the next sign-in.
   */
  bind(userId: string | null, orgId: string | null): void {
    const next = userId && orgId ? { userId, orgId } : null;
    if (next?.userId === this.scope?.userId && next?.orgId === this.scope?.orgId) return;
    this.generation++;
    this.stopRetry();
    this.inFlight = null;
    this.failures = 0;
    this.hidden.clear();
    this.retried.clear();
    for (const id of [...this.waiters.keys()]) this.release(id);
    this.scope = next;
    this.entries = next ? this.load(next.userId, next.orgId) : [];
    this.changed();
    const open = this.deps.store.getSnapshot().channelId;
    if (open) this.deps.store.restoreLocalEntries(open);
    void this.pump();
  }

  /** Queues a send and shows its entry; settles once its first attempt has an outcome. */
  enqueue(channelId: string, text: string, attachmentIds?: string[]): Promise<void> {
    const userId = this.scope?.userId ?? this.deps.store.getSnapshot().currentUserId;
    if (!userId) return Promise.resolve();
    const entry: QueuedSend = {
      clientMessageId: this.newId(),
      channelId,
      userId,
      text,
      timestamp: this.now(),
      ...(attachmentIds ? { attachmentIds } : {}),
    };
    this.entries.push(entry);
    this.save();
    if (attachmentIds) this.hidden.add(entry.clientMessageId);
    else this.deps.store.addMessage(channelId, localEntryOf(entry));
    const outcome = this.waitFor(entry.clientMessageId);
    // A new send is a good moment to try again: whatever waits goes first.
    this.resume();
    return outcome;
  }

  /** "Retry" of a refused send: it goes out again under the same client id. */
  retry(localId: string): Promise<void> {
    const entry = this.entries.find((e) => localIdOf(e.clientMessageId) === localId);
    if (!entry || entry.error === undefined) return Promise.resolve();
    delete entry.error;
    this.retried.add(entry.clientMessageId);
    this.save();
    this.deps.store.updateMessage(entry.channelId, localId, {
      _optimistic: true,
      _failed: false,
      _error: undefined,
    });
    const outcome = this.waitFor(entry.clientMessageId);
    this.resume();
    return outcome;
  }

  /** The connection is back (socket authenticated, the system online): send now. */
  resume(): void {
    this.stopRetry();
    this.failures = 0;
    void this.pump();
  }

  entriesFor(channelId: string): ChatMessage[] {
    return this.entries
      .filter((e) => e.channelId === channelId && !this.hidden.has(e.clientMessageId))
      .map(localEntryOf);
  }

  settled(clientMessageId: string): void {
    const index = this.entries.findIndex((e) => e.clientMessageId === clientMessageId);
    if (index < 0) return;
    this.entries.splice(index, 1);
    this.save();
  }

  private async pump(): Promise<void> {
    if (this.inFlight !== null || this.retryHandle !== null) return;
    const entry = this.entries.find((e) => e.error === undefined);
    if (!entry) return;
    const generation = this.generation;
    const cid = entry.clientMessageId;
    this.inFlight = cid;
    try {
      const record = await this.withTimeout(
        this.deps.send(entry.channelId, entry.text, entry.attachmentIds, cid),
      );
      if (generation !== this.generation) return;
      this.inFlight = null;
      this.failures = 0;
      this.settled(cid);
      this.hidden.delete(cid);
      this.retried.delete(cid);
      this.confirm(entry, toMessage(record, this.deps.store.getSnapshot().currentUserId));
      this.release(cid);
    } catch (error) {
      if (generation !== this.generation) return;
      this.inFlight = null;
      if (isOutage(error)) {
        console.warn("[SendQueue] Service unreachable, the send waits:", error);
        this.reveal(entry);
        this.scheduleRetry();
        for (const id of [...this.waiters.keys()]) this.release(id);
        return;
      }
      const retried = this.retried.delete(cid);
      if (retried) console.error("[handleRetryMessage] Retry failed:", error);
      else console.error("[handleSendMessage] Failed to send message:", error);
      // Only an Error names a failed send; anything else thrown reads as the fallback.
      const fallback = retried ? "Failed to send message" : "Unknown error";
      entry.error = error instanceof Error ? errorText(error, fallback) : fallback;
      this.save();
      const store = this.deps.store;
      const localId = localIdOf(cid);
      if (this.hidden.delete(cid)) store.addMessageUnlessPresent(entry.channelId, localEntryOf(entry));
      else if (store.hasMessage(entry.channelId, localId))
        store.markMessageAsFailed(entry.channelId, localId, entry.error);
      this.release(cid);
    }
    void this.pump();
  }

  /** The service has the message: it takes the local entry's place, wherever it is shown. */
  private confirm(entry: QueuedSend, message: ChatMessage): void {
    const { store } = this.deps;
    const localId = localIdOf(entry.clientMessageId);
    if (store.hasMessage(entry.channelId, localId)) {
      store.confirmOptimisticMessage(entry.channelId, localId, message);
    } else {
      store.addMessageUnlessPresent(entry.channelId, message);
    }
  }

  /** A held-back send with files shows as sending from now on. */
  private reveal(entry: QueuedSend): void {
    if (this.hidden.delete(entry.clientMessageId))
      this.deps.store.addMessageUnlessPresent(entry.channelId, localEntryOf(entry));
  }

  private withTimeout<T>(promise: Promise<T>): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const handle = this.timers.setTimeout(() => reject(new SendTimeout("No answer")), SEND_TIMEOUT_MS);
      promise.then(
        (value) => {
          this.timers.clearTimeout(handle);
          resolve(value);
        },
        (error) => {
          this.timers.clearTimeout(handle);
          reject(error);
        },
      );
    });
  }

  private scheduleRetry(): void {
    this.stopRetry();
    const delay = Math.min(RETRY_BASE_MS * 2 ** this.failures, RETRY_MAX_MS);
    this.failures++;
    this.retryHandle = this.timers.setTimeout(() => {
      this.retryHandle = null;
      void this.pump();
    }, delay);
  }

  private stopRetry(): void {
    if (this.retryHandle === null) return;
    this.timers.clearTimeout(this.retryHandle);
    this.retryHandle = null;
  }

  private waitFor(cid: string): Promise<void> {
    return new Promise((resolve) => {
      const list = this.waiters.get(cid) ?? [];
      list.push(resolve);
      this.waiters.set(cid, list);
    });
  }

  private release(cid: string): void {
    const list = this.waiters.get(cid);
    this.waiters.delete(cid);
    for (const resolve of list ?? []) resolve();
  }

  private load(userId: string, orgId: string): QueuedSend[] {
    try {
      const raw = this.deps.storage?.getItem(outboxKey(userId, orgId));
      const parsed: unknown = raw ? JSON.parse(raw) : [];
      return Array.isArray(parsed) ? parsed.filter(isQueuedSend) : [];
    } catch (error) {
      console.warn("[SendQueue] Ignoring unreadable stored sends:", error);
      return [];
    }
  }

  private save(): void {
    this.changed();
    const { storage } = this.deps;
    if (!storage || !this.scope) return;
    const key = outboxKey(this.scope.userId, this.scope.orgId);
    try {
      if (this.entries.length === 0) storage.removeItem(key);
      else storage.setItem(key, JSON.stringify(this.entries));
    } catch (error) {
      console.warn("[SendQueue] Could not store the waiting sends:", error);
    }
  }

  private changed(): void {
    for (const listener of [...this.listeners]) listener();
  }
}

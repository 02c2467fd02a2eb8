// The messages and thread replies this client sends, from the moment they are written until
// the service has stored them. Sends go out one at a time in the order written; while the
// connection or the service is down they wait (shown as sending) and go out by themselves
// once it is back. A send the service refused waits for the user's "Retry". Everything
// waiting is kept in local storage per user and workspace, so a reload or restart loses
// nothing.
//
// Every window keeps its own stored queue under a key of its own, so that two windows of one
// profile never overwrite each other's sends, whatever order their writes reach the storage
// in. A window holds a Web Lock named after it for as long as it lives; the browser lets go
// of it when the window closes or crashes, and that is when another window of the user
// gathers the closed window's queue into its own and sends it. Without Web Locks the next
// start gathers every other window's queue. Gathering twice is harmless: a send repeated
// under its client id is answered with the message stored the first time.
import { errorText, isQuorvelApiError } from "@client/core/request";
import { outboxKey } from "@client/core/session";
import {
  type ChatMessage,
  type MessageRecord,
  type ThreadReply,
  type ThreadReplyRecord,
  toMessage,
} from "@client/shared/records";
import { type ChannelStore, type LocalEntrySource, TEMP_ID_PREFIX } from "./channelStore";
import { type LocalReplySource, optimisticReply, TEMP_THREAD_PREFIX } from "./thread/threadReplies";

/** One send that the service has not stored yet. */
export interface QueuedSend {
  clientMessageId: string;
  channelId: string;
  userId: string;
  text: string;
  attachmentIds?: string[];
  timestamp: number;
  /** Set for a thread reply: the message whose thread it goes to. */
  parentMessageId?: string;
  /** Set once the service refused the send: the reason shown beside "Retry". */
  error?: string;
}

export type ReplySend = (
  channelId: string,
  parentMessageId: string,
  text: string,
  attachmentIds: string[] | undefined,
  clientMessageId: string | undefined,
) => Promise<ThreadReplyRecord>;

/** Where the queue's thread replies go out and show: the session's thread lists. */
export interface ReplyTarget {
  send: ReplySend;
  /** The service stored the reply: it takes the local entry's place in its thread. */
  confirmed(entry: QueuedSend, record: ThreadReplyRecord): void;
  /** The service refused the reply: its entry shows the reason and "Retry". */
  refused(entry: QueuedSend, error: string): void;
  /** A reply gathered from another window joins its thread when that is shown. */
  gathered(reply: ThreadReply, entry: QueuedSend): void;
}

/** The part of the Web Locks API the queue uses to tell which windows are still open. */
export interface WindowLocks {
  request(name: string, callback: () => unknown): Promise<unknown>;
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
  /** Thread replies; without it, the queue sends channel messages only. */
  replies?: ReplyTarget;
  storage?: Pick<Storage, "getItem" | "setItem" | "removeItem" | "key" | "length"> | null;
  /** The browser's Web Locks (the default); null where there are none. */
  locks?: WindowLocks | null;
  /** Names this window's stored queue and lock (a fresh id by default). */
  windowId?: string;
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
    typeof entry.timestamp === "number" &&
    (entry.parentMessageId === undefined || typeof entry.parentMessageId === "string")
  );
}

/** The stored queue of one window of a user in a workspace. */
let pageWindowId: string | null = null;

// Held until the window goes away; the browser releases it then, even after a crash.
function holdWindowLock(locks: WindowLocks | null, windowId: string): void {
  void locks
    ?.request(`${WINDOW_LOCK_PREFIX}${windowId}`, () => new Promise<void>(() => {}))
    .catch((error) => console.warn("[SendQueue] No window lock:", error));
}

export function windowOutboxKey(userId: string, orgId: string, windowId: string): string {
  return `${outboxKey(userId, orgId)}:${windowId}`;
}

const WINDOW_LOCK_PREFIX = "quorvel-window:";

/** The stored sends under one key; anything unreadable counts as none. */
export function parseStoredSends(raw: string | null): QueuedSend[] {
  if (!raw) return [];
  try {
    const parsed: unknown = JSON.parse(raw);
    return Array.isArray(parsed) ? parsed.filter(isQueuedSend) : [];
  } catch (error) {
    console.warn("[SendQueue] Ignoring unreadable stored sends:", error);
    return [];
  }
}

/**
 * This window's sends with those gathered from other windows' stored queues: one entry per
 * client id (this window's copy, else the first gathered one), in the order they were written.
 */
export function mergeQueued(mine: readonly QueuedSend[], gathered: readonly QueuedSend[]): QueuedSend[] {
  const byId = new Map<string, QueuedSend>();
  for (const entry of [...mine, ...gathered])
    if (!byId.has(entry.clientMessageId)) byId.set(entry.clientMessageId, entry);
  return [...byId.values()]
    .map((entry, index) => ({ entry, index }))
    .sort((a, b) => a.entry.timestamp - b.entry.timestamp || a.index - b.index)
    .map(({ entry }) => entry);
}

function browserLocks(): WindowLocks | null {
  const locks = typeof navigator === "undefined" ? null : (navigator as { locks?: unknown }).locks;
  return locks && typeof (locks as WindowLocks).request === "function" ? (locks as WindowLocks) : null;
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

export function localReplyIdOf(clientMessageId: string): string {
  return `${TEMP_THREAD_PREFIX}${clientMessageId}`;
}

/** The thread list entry of a reply: sending while it waits, failed once refused. */
export function localReplyOf(entry: QueuedSend): ThreadReply {
  const reply = optimisticReply({
    parentMessageId: entry.parentMessageId ?? "",
    text: entry.text,
    userId: entry.userId,
    attachmentIds: entry.attachmentIds,
    now: entry.timestamp,
    uuid: entry.clientMessageId,
  });
  if (entry.error === undefined) return reply;
  return { ...reply, _optimistic: false, _failed: true, _error: entry.error };
}

export class SendQueue implements LocalEntrySource, LocalReplySource {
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
  // Other windows whose lock this one waits for: granted once such a window has closed.
  private readonly watching = new Set<string>();
  private readonly timers: QueueTimers;
  private readonly newId: () => string;
  private readonly now: () => number;
  private readonly locks: WindowLocks | null;
  readonly windowId: string;

  constructor(private readonly deps: SendQueueDeps) {
    this.timers = deps.timers ?? {
      setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
      clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
    };
    this.newId = deps.newId ?? (() => crypto.randomUUID());
    this.now = deps.now ?? Date.now;
    this.locks = deps.locks === undefined ? browserLocks() : deps.locks;
    if (deps.windowId !== undefined) {
      this.windowId = deps.windowId;
      holdWindowLock(this.locks, this.windowId);
    } else {
      // One id for the page's lifetime: a queue made for the next session in this window (a
      // sign-in after the session ended) finds what the last one stored under it.
      if (pageWindowId === null) {
        pageWindowId = crypto.randomUUID();
        holdWindowLock(this.locks, pageWindowId);
      }
      this.windowId = pageWindowId;
    }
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
    this.entries = next ? parseStoredSends(this.read(this.ownKey())) : [];
    this.changed();
    const open = this.deps.store.getSnapshot().channelId;
    if (open) this.deps.store.restoreLocalEntries(open);
    this.gatherAtStart();
    void this.pump();
  }

  /**
   * Another window may have stored sends (a storage event, the connection back): each such
   * window is watched, and its queue gathered once it has closed.
   */
  watchOtherWindows(): void {
    const { locks } = this;
    const scope = this.scope;
    if (!locks || !scope) return;
    const prefix = `${outboxKey(scope.userId, scope.orgId)}:`;
    for (const key of this.storedKeys()) {
      if (!key.startsWith(prefix)) continue;
      const windowId = key.slice(prefix.length);
      if (windowId === this.windowId || this.watching.has(windowId)) continue;
      this.watching.add(windowId);
      void locks
        .request(`${WINDOW_LOCK_PREFIX}${windowId}`, () => {
          this.watching.delete(windowId);
          // Gathered for the workspace this window is in now; another workspace's waits for its window.
          if (this.scope) this.gather([windowOutboxKey(this.scope.userId, this.scope.orgId, windowId)]);
        })
        .catch((error) => console.warn("[SendQueue] Cannot watch another window:", error));
    }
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

  /**
   * Queues a thread reply already shown in its thread (under "temp-thread-" and its client
   * id); settles once its first attempt has an outcome.
   */
  enqueueReply(channelId: string, reply: ThreadReply): Promise<void> {
    const clientMessageId = reply.id.startsWith(TEMP_THREAD_PREFIX)
      ? reply.id.slice(TEMP_THREAD_PREFIX.length)
      : this.newId();
    const userId = this.scope?.userId ?? reply.userId;
    const attachmentIds = reply._attachmentIds?.length ? reply._attachmentIds : undefined;
    this.entries.push({
      clientMessageId,
      channelId,
      userId,
      text: reply.text,
      timestamp: reply.timestamp,
      parentMessageId: reply.parentMessageId,
      ...(attachmentIds ? { attachmentIds } : {}),
    });
    this.save();
    const outcome = this.waitFor(clientMessageId);
    this.resume();
    return outcome;
  }

  /** "Retry" of a refused reply (already shown as sending again): it goes out under its client id. */
  retryReply(channelId: string, reply: ThreadReply): Promise<void> {
    const entry = this.entries.find((e) => localReplyIdOf(e.clientMessageId) === reply.id);
    if (!entry) return this.enqueueReply(channelId, reply);
    if (entry.error === undefined) return Promise.resolve();
    delete entry.error;
    this.retried.add(entry.clientMessageId);
    this.save();
    const outcome = this.waitFor(entry.clientMessageId);
    this.resume();
    return outcome;
  }

  /** The connection is back (socket authenticated, the system online): send now. */
  resume(): void {
    this.stopRetry();
    this.failures = 0;
    this.watchOtherWindows();
    void this.pump();
  }

  entriesFor(channelId: string): ChatMessage[] {
    return this.entries
      .filter(
        (e) =>
          e.channelId === channelId && e.parentMessageId === undefined && !this.hidden.has(e.clientMessageId),
      )
      .map(localEntryOf);
  }

  repliesFor(channelId: string, parentMessageId: string): ThreadReply[] {
    return this.entries
      .filter((e) => e.channelId === channelId && e.parentMessageId === parentMessageId)
      .map(localReplyOf);
  }

  settled(clientMessageId: string): void {
    const index = this.entries.findIndex((e) => e.clientMessageId === clientMessageId);
    if (index < 0) return;
    this.entries.splice(index, 1);
    this.save();
  }

  private async pump(): Promise<void> {
    if (this.inFlight !== null || this.retryHandle !== null) return;
    const { replies } = this.deps;
    const entry = this.entries.find(
      (e) => e.error === undefined && (e.parentMessageId === undefined || replies !== undefined),
    );
    if (!entry) return;
    const generation = this.generation;
    const cid = entry.clientMessageId;
    this.inFlight = cid;
    try {
      const parent = entry.parentMessageId;
      if (parent !== undefined && replies) {
        const record = await this.withTimeout(
          replies.send(entry.channelId, parent, entry.text, entry.attachmentIds, cid),
        );
        if (generation !== this.generation) return;
        this.sent(cid);
        replies.confirmed(entry, record);
      } else {
        const record = await this.withTimeout(
          this.deps.send(entry.channelId, entry.text, entry.attachmentIds, cid),
        );
        if (generation !== this.generation) return;
        this.sent(cid);
        this.confirm(entry, toMessage(record, this.deps.store.getSnapshot().currentUserId));
      }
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
      this.refuse(entry, error);
      this.release(cid);
    }
    void this.pump();
  }

  private sent(cid: string): void {
    this.inFlight = null;
    this.failures = 0;
    this.settled(cid);
    this.hidden.delete(cid);
    this.retried.delete(cid);
  }

  /** The service refused a send: it keeps its place, marked failed with the reason. */
  private refuse(entry: QueuedSend, error: unknown): void {
    const cid = entry.clientMessageId;
    const retried = this.retried.delete(cid);
    const { replies } = this.deps;
    if (entry.parentMessageId !== undefined && replies) {
      console.error("Failed to send thread reply:", error);
      entry.error = errorText(error, "Failed to send thread reply");
      this.save();
      replies.refused(entry, entry.error);
      return;
    }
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

  /**
   * At start: the queue stored before windows had keys of their own, and (without Web Locks
   * to tell the open windows from the closed ones) every other window's queue.
   */
  private gatherAtStart(): void {
    const scope = this.scope;
    if (!scope) return;
    const shared = outboxKey(scope.userId, scope.orgId);
    const others = this.locks
      ? []
      : this.storedKeys().filter((key) => key.startsWith(`${shared}:`) && key !== this.ownKey());
    this.gather([shared, ...others]);
    this.watchOtherWindows();
  }

  /** Takes the sends stored under other keys into this window's queue, shows and sends them. */
  private gather(keys: string[]): void {
    const { storage, store, replies } = this.deps;
    if (!storage || !this.scope) return;
    const gathered: QueuedSend[] = [];
    for (const key of keys) {
      gathered.push(...parseStoredSends(this.read(key)));
      try {
        storage.removeItem(key);
      } catch {}
    }
    if (gathered.length === 0) return;
    const known = new Set(this.entries.map((e) => e.clientMessageId));
    this.entries = mergeQueued(this.entries, gathered);
    this.save();
    const channels = new Set<string>();
    for (const entry of this.entries) {
      if (known.has(entry.clientMessageId)) continue;
      if (entry.parentMessageId === undefined) channels.add(entry.channelId);
      else replies?.gathered(localReplyOf(entry), entry);
    }
    console.info("[SendQueue] Gathered the sends of another window:", this.entries.length - known.size);
    for (const channelId of channels) store.restoreLocalEntries(channelId);
    void this.pump();
  }

  private ownKey(): string {
    return this.scope ? windowOutboxKey(this.scope.userId, this.scope.orgId, this.windowId) : "";
  }

  private read(key: string): string | null {
    try {
      return this.deps.storage?.getItem(key) ?? null;
    } catch {
      return null;
    }
  }

  private storedKeys(): string[] {
    const { storage } = this.deps;
    const keys: string[] = [];
    try {
      for (let i = 0; storage && i < storage.length; i++) {
        const key = storage.key(i);
        if (key !== null) keys.push(key);
      }
    } catch {}
    return keys;
  }

  private save(): void {
    this.changed();
    const { storage } = this.deps;
    if (!storage || !this.scope) return;
    const key = this.ownKey();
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

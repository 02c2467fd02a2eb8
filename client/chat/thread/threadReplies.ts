// A thread's reply list and how every change lands on it: the fetch, the realtime events and
// the steps of an optimistic send. The functions here are pure; `ThreadCache` holds the lists.
import { Listeners, type Store } from "@client/core/store";
import type { ChatEventHub } from "@client/realtime";
import {
  type AttachmentTranscode,
  type ThreadReply,
  type ThreadReplyRecord,
  toThreadReply,
} from "@client/shared/records";

/** A reply of ours and the same reply coming back by realtime match within this window. */
export const OPTIMISTIC_MATCH_MS = 30_000;
/** A cached thread newer than this is shown without asking the service again. */
export const THREAD_FRESH_MS = 15_000;
export const TEMP_THREAD_PREFIX = "temp-thread-";

export function threadKey(channelId: string, parentMessageId: string): string {
  return `${channelId}:${parentMessageId}`;
}

/** The UUID of a temporary reply id; it is also the send's `clientMessageId`. */
export function clientIdOf(tempId: string): string | undefined {
  return tempId.startsWith(TEMP_THREAD_PREFIX) ? tempId.slice(TEMP_THREAD_PREFIX.length) : undefined;
}

export interface OptimisticReplyInput {
  parentMessageId: string;
  text: string;
  userId: string;
  attachments?: unknown[];
  attachmentIds?: string[];
  now?: number;
  uuid?: string;
}

export function optimisticReply(input: OptimisticReplyInput): ThreadReply {
  const uuid = input.uuid ?? crypto.randomUUID();
  return {
    id: `${TEMP_THREAD_PREFIX}${uuid}`,
    parentMessageId: input.parentMessageId,
    text: input.text.trim(),
    userId: input.userId,
    timestamp: input.now ?? Date.now(),
    edited: false,
    deleted: false,
    attachments: input.attachments ?? [],
    reactions: [],
    author: null,
    _optimistic: true,
    _attachmentIds: input.attachmentIds ?? [],
  };
}

function confirmed(reply: ThreadReply): ThreadReply {
  const { _optimistic, _failed, _error, ...rest } = reply;
  return rest;
}

/**
 * "thread-added": the same id is replaced; else our optimistic reply with the same client id,
 * or by the same user with the same text sent within 30 s, takes the event's reply; else it
 * is appended.
 */
export function mergeAdded(list: ThreadReply[], reply: ThreadReply): ThreadReply[] {
  const same = list.findIndex((entry) => entry.id === reply.id);
  if (same >= 0) return list.map((entry, i) => (i === same ? confirmed(reply) : entry));
  // The reply's client id, when it carries one, names our optimistic entry.
  const clientId = reply.clientMessageId;
  let match = clientId
    ? list.findIndex((entry) => entry._optimistic && clientIdOf(entry.id) === clientId)
    : -1;
  if (match < 0) {
    match = list.findIndex(
      (entry) =>
        entry._optimistic === true &&
        entry.userId === reply.userId &&
        entry.text === reply.text &&
        Math.abs(entry.timestamp - reply.timestamp) <= OPTIMISTIC_MATCH_MS,
    );
  }
  if (match < 0) return [...list, reply];
  const mine = list[match];
  const merged: ThreadReply = {
    ...reply,
    attachments: reply.attachments.length > 0 ? reply.attachments : mine.attachments,
    _attachmentIds: mine._attachmentIds,
  };
  return list.map((entry, i) => (i === match ? merged : entry));
}

/** "thread-edited": only a reply the list holds changes. */
export function mergeEdited(list: ThreadReply[], reply: ThreadReply): ThreadReply[] {
  if (!list.some((entry) => entry.id === reply.id)) return list;
  return list.map((entry) => (entry.id === reply.id ? reply : entry));
}

export function mergeDeleted(list: ThreadReply[], replyId: string): ThreadReply[] {
  return list.some((entry) => entry.id === replyId) ? list.filter((entry) => entry.id !== replyId) : list;
}

/**
 * The service's answer to a send. When the realtime event brought the reply first, the
 * optimistic entry goes; otherwise it takes the answer's id and time.
 */
export function confirmReply(list: ThreadReply[], tempId: string, record: ThreadReplyRecord): ThreadReply[] {
  const id = String(record.id);
  if (list.some((entry) => entry.id === id)) return list.filter((entry) => entry.id !== tempId);
  const timestamp = toThreadReply(record).timestamp;
  return list.map((entry) =>
    entry.id === tempId ? confirmed({ ...entry, id, timestamp: timestamp || entry.timestamp }) : entry,
  );
}

export function markFailed(list: ThreadReply[], id: string, error: string): ThreadReply[] {
  return list.map((entry) =>
    entry.id === id ? { ...entry, _optimistic: false, _failed: true, _error: error } : entry,
  );
}

/** A retry: the failed reply is on its way again, in its place. */
export function markSending(list: ThreadReply[], id: string): ThreadReply[] {
  return list.map((entry) => {
    if (entry.id !== id) return entry;
    const { _failed, _error, ...rest } = entry;
    return { ...rest, _optimistic: true };
  });
}

function isPending(reply: ThreadReply): boolean {
  return reply._optimistic === true || reply._failed === true;
}

/** Where the replies written in this client and not stored yet come from (the send queue). */
export interface LocalReplySource {
  /** The waiting and refused replies of a thread. */
  repliesFor(channelId: string, parentMessageId: string): ThreadReply[];
  /** A service record took the place of the local reply with this client id. */
  settled(clientMessageId: string): void;
}

/**
 * A thread's list as the service gave it, followed by the replies still on their way: those
 * the list showed and those the send queue keeps (after a reload only the queue has them).
 * A reply the service already lists under its client id is no longer on its way.
 */
export function withPendingReplies(
  fetched: ThreadReply[],
  shown: ThreadReply[],
  stored: ThreadReply[],
): { replies: ThreadReply[]; settled: string[] } {
  const ids = new Set(fetched.map((reply) => reply.id));
  const clientIds = new Set(fetched.map((reply) => reply.clientMessageId).filter(Boolean));
  const pending: ThreadReply[] = [];
  const settled: string[] = [];
  for (const reply of [...shown.filter(isPending), ...stored]) {
    if (ids.has(reply.id)) continue;
    const clientId = clientIdOf(reply.id);
    if (clientId && clientIds.has(clientId)) {
      if (!settled.includes(clientId)) settled.push(clientId);
      continue;
    }
    ids.add(reply.id);
    pending.push(reply);
  }
  return { replies: [...fetched, ...pending], settled };
}

const NO_REPLIES: ThreadReply[] = [];

interface CacheEntry {
  replies: ThreadReply[];
  fetchedAt: number;
}

/**
 * Every thread's list for the life of the session, by "{channelId}:{parentMessageId}". Each
 * change goes through `update`, which applies it to the current list and stamps the entry,
 * so events, answers and the user's own steps never overwrite one another.
 */
export class ThreadCache {
  private readonly entries = new Map<string, CacheEntry>();
  private readonly listeners = new Map<string, Listeners>();
  private readonly views = new Map<string, Store<ThreadReply[]>>();
  private local: LocalReplySource | null = null;
  // Counts confirmed subscriptions: an open thread of a stale list reads it again.
  private generation = 0;
  private readonly generationListeners = new Listeners();
  /** Changes when a channel's frames arrive again after a gap, as a store an open thread follows. */
  readonly staleness: Store<number> = {
    subscribe: (listener) => this.generationListeners.add(listener),
    getSnapshot: () => this.generation,
  };

  constructor(private readonly now: () => number = Date.now) {}

  /** Where the replies on their way come from when a thread is loaded. */
  setLocalReplies(source: LocalReplySource | null): void {
    this.local = source;
  }

  /** The service's list of a thread arrived: it replaces the cached one, keeping what is on its way. */
  loaded(key: string, fetched: ThreadReply[]): ThreadReply[] {
    const split = key.lastIndexOf(":");
    const stored = this.local?.repliesFor(key.slice(0, split), key.slice(split + 1)) ?? [];
    let settled: string[] = [];
    const replies = this.update(
      key,
      (list) => {
        const merged = withPendingReplies(fetched, list, stored);
        settled = merged.settled;
        return merged.replies;
      },
      this.now(),
    );
    for (const clientId of settled) this.local?.settled(clientId);
    return replies;
  }

  get(key: string): CacheEntry | undefined {
    return this.entries.get(key);
  }

  isFresh(key: string): boolean {
    const entry = this.entries.get(key);
    return entry !== undefined && this.now() - entry.fetchedAt <= THREAD_FRESH_MS;
  }

  /**
   * Changes one list. Only the service's own list (`fetchedAt` given) makes it fresh: an event
   * or a step of ours after a reconnect leaves a stale list stale, so it is still read again.
   */
  update(key: string, change: (list: ThreadReply[]) => ThreadReply[], fetchedAt?: number): ThreadReply[] {
    const entry = this.entries.get(key);
    const replies = change(entry?.replies ?? []);
    this.entries.set(key, { replies, fetchedAt: fetchedAt ?? entry?.fetchedAt ?? this.now() });
    this.listeners.get(key)?.notify();
    return replies;
  }

  /** One thread's replies as a store: the cached list, empty while there is none. */
  replies(key: string): Store<ThreadReply[]> {
    let view = this.views.get(key);
    if (!view) {
      view = {
        subscribe: (listener) => {
          let listeners = this.listeners.get(key);
          if (!listeners) {
            listeners = new Listeners();
            this.listeners.set(key, listeners);
          }
          return listeners.add(listener);
        },
        getSnapshot: () => this.entries.get(key)?.replies ?? NO_REPLIES,
      };
      this.views.set(key, view);
    }
    return view;
  }

  /** The parent of a reply some cached thread of the channel holds, else null. */
  parentOf(channelId: string, replyId: string): string | null {
    for (const [key, entry] of this.entries) {
      const split = key.lastIndexOf(":");
      if (key.slice(0, split) === channelId && entry.replies.some((reply) => reply.id === replyId))
        return key.slice(split + 1);
    }
    return null;
  }

  /** After a reconnect the lists may have missed events: each is read again at its next opening. */
  markStale(): void {
    for (const entry of this.entries.values()) entry.fetchedAt = Number.NEGATIVE_INFINITY;
  }

  /**
   * A channel's subscription was confirmed: frames sent before it never arrived, so its lists
   * are stale, and an open one is read again now (a read made earlier, between the reconnect
   * and the subscription, could miss a reply sent in between).
   */
  subscribed(channelId: string): void {
    for (const [key, entry] of this.entries)
      if (key.slice(0, key.lastIndexOf(":")) === channelId) entry.fetchedAt = Number.NEGATIVE_INFINITY;
    this.generation += 1;
    this.generationListeners.notify();
  }

  /**
   * Merges the realtime thread events into every cached thread they concern, shown or not, so
   * a thread opened again shows what happened while it was closed.
   */
  follow(events: ChatEventHub): () => void {
    const each = (
      channelId: string,
      parentId: string | null,
      change: (list: ThreadReply[]) => ThreadReply[],
    ) => {
      for (const [key, entry] of [...this.entries]) {
        const split = key.lastIndexOf(":");
        if (key.slice(0, split) !== channelId) continue;
        if (parentId !== null && key.slice(split + 1) !== parentId) continue;
        const next = change(entry.replies);
        if (next !== entry.replies) this.update(key, () => next);
      }
    };
    const offs = [
      events.on("subscribed", (channelId) => this.subscribed(channelId)),
      events.on("threadAdded", (channelId, reply) =>
        each(channelId, reply.parentMessageId, (list) => mergeAdded(list, reply)),
      ),
      events.on("threadEdited", (channelId, reply) =>
        each(channelId, reply.parentMessageId, (list) => mergeEdited(list, reply)),
      ),
      events.on("threadDeleted", (channelId, replyId) =>
        each(channelId, null, (list) => mergeDeleted(list, replyId)),
      ),
      events.on("attachmentTranscodeUpdated", (channelId, attachment, _messageIds, replyIds, parentIds) => {
        for (const parentId of parentIds.length > 0 ? parentIds : [null])
          each(channelId, parentId, (list) => mergeTranscode(list, attachment, replyIds));
      }),
    ];
    return () => {
      for (const off of offs) off();
    };
  }
}

type Fields = Record<string, unknown>;
const TRANSCODE_FIELDS = [
  "transcodedUrl",
  "transcodedContentType",
  "transcodeStatus",
  "transcodeError",
] as const;

/**
 * A transcoded rendition of an attachment became available: the replies named (every reply
 * when none are) that hold it take its new fields; a field the event lacks keeps its value.
 */
export function mergeTranscode(
  list: ThreadReply[],
  update: AttachmentTranscode,
  threadReplyIds: string[],
): ThreadReply[] {
  if (update.id === "") return list;
  let changed = false;
  const next = list.map((reply) => {
    if (threadReplyIds.length > 0 && !threadReplyIds.includes(reply.id)) return reply;
    let holds = false;
    const attachments = reply.attachments.map((entry) => {
      if (typeof entry !== "object" || entry === null || String((entry as Fields).id) !== update.id)
        return entry;
      holds = true;
      const updated: Fields = { ...(entry as Fields) };
      for (const field of TRANSCODE_FIELDS) if (update[field] !== undefined) updated[field] = update[field];
      return updated;
    });
    if (!holds) return reply;
    changed = true;
    return { ...reply, attachments };
  });
  return changed ? next : list;
}

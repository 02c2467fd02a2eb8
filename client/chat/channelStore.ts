import { errorText, isQuorvelApiError } from "@client/core/request";
import type { Store } from "@client/core/store";
import {
  type Attachment,
  type AttachmentTranscode,
  type ChatMessage,
  integerOrText,
  mergeReactionOrder,
  type ReactionSummary,
  toMessage,
  toMessageMap,
  withCurrentUser,
} from "@client/shared/records";
import type { ChatApi } from "./api";
import { correctionsFor, type TimelineCorrection } from "./reconcile";

export type MessageMap = ReadonlyMap<string, ChatMessage>;

/** What screens read; every change replaces the whole object. */
export interface ChannelSnapshot {
  channelId: string | null;
  currentUserId: string | null;
  messages: MessageMap;
  messageOrder: readonly string[];
  loading: boolean;
  loadingOlder: boolean;
  error: string | null;
  errorStatus: number | null;
  hasMoreMessages: boolean;
  /** The messages shown come from the cache of an earlier run and the service has not answered yet. */
  restored: boolean;
}

/** The part of a channel that is kept while another channel is open. */
export interface ChannelCacheEntry {
  messages: MessageMap;
  messageOrder: readonly string[];
  hasMoreMessages: boolean;
}

export interface OptimisticMatch {
  userId: string;
  text: string;
  serverTimestamp: number;
}

export type TimelineApi = Pick<
  ChatApi,
  "fetchChannelBootstrap" | "fetchOlderChannelMessages" | "fetchChannelMessagesAfterSeq"
>;

export const OLDER_PAGE_LIMIT = 50;
/**
 * Messages kept for a channel that is cached but not open: its newest ones (and the entries
 * sent from this client). Older pages are fetched again when the channel is scrolled back.
 */
export const CACHED_CHANNEL_MESSAGE_LIMIT = 300;
export const CATCH_UP_LIMIT = 100;
/** Messages per page when a timeline's loaded messages are read again after a reconnect. */
export const RECONCILE_PAGE_LIMIT = 100;
/** Frames about messages a timeline does not hold yet, kept per channel for the pages on their way. */
export const EARLY_CHANGE_LIMIT = 200;
/** A pushed message confirms an optimistic entry sent less than this long before it. */
export const OPTIMISTIC_MATCH_WINDOW_MS = 5000;
export const TEMP_ID_PREFIX = "temp-";

const initialSnapshot: ChannelSnapshot = {
  channelId: null,
  currentUserId: null,
  messages: new Map(),
  messageOrder: [],
  loading: false,
  loadingOlder: false,
  error: null,
  errorStatus: null,
  hasMoreMessages: true,
  restored: false,
};

const settled = {
  loading: false,
  loadingOlder: false,
  error: null,
  errorStatus: null,
  restored: false,
} as const;

function hasSeq(message: ChatMessage): message is ChatMessage & { messageSeq: number } {
  return typeof message.messageSeq === "number" && message.messageSeq > 0;
}

/** Sequence first, then time, then id. Optimistic entries have no sequence and fall in by time. */
export function compareMessages(a: ChatMessage, b: ChatMessage): number {
  if (hasSeq(a) && hasSeq(b) && a.messageSeq !== b.messageSeq) return a.messageSeq - b.messageSeq;
  if (a.timestamp !== b.timestamp) return a.timestamp - b.timestamp;
  return a.id.localeCompare(b.id);
}

export function sortedOrder(messages: MessageMap): string[] {
  return [...messages.values()].sort(compareMessages).map((message) => message.id);
}

/** Places one message before the first listed message that sorts after it. */
function insertSorted(order: readonly string[], messages: MessageMap, message: ChatMessage): string[] {
  const rest = order.filter((id) => id !== message.id);
  let index = rest.length;
  for (let i = 0; i < rest.length; i++) {
    const other = messages.get(rest[i]);
    if (other && compareMessages(other, message) > 0) {
      index = i;
      break;
    }
  }
  rest.splice(index, 0, message.id);
  return rest;
}

/** The highest positive sequence number among the listed messages, 0 when none has one. */
export function highestMessageSeq(messages: MessageMap, order: readonly string[]): number {
  let highest = 0;
  for (const id of order) {
    const seq = messages.get(id)?.messageSeq;
    if (typeof seq === "number" && seq > highest) highest = seq;
  }
  return highest;
}

/** The smallest positive sequence number among the loaded messages; older pages start below it. */
export function lowestMessageSeq(messages: MessageMap): number | null {
  let lowest: number | null = null;
  for (const message of messages.values()) {
    if (hasSeq(message) && (lowest === null || message.messageSeq < lowest)) lowest = message.messageSeq;
  }
  return lowest;
}

const orderedCache = new WeakMap<readonly string[], { messages: MessageMap; list: ChatMessage[] }>();

/** The open channel's messages in display order (computed once per change). */
export function selectOrderedMessages(
  snapshot: Pick<ChannelSnapshot, "messages" | "messageOrder">,
): ChatMessage[] {
  const cached = orderedCache.get(snapshot.messageOrder);
  if (cached && cached.messages === snapshot.messages) return cached.list;
  const list: ChatMessage[] = [];
  for (const id of snapshot.messageOrder) {
    const message = snapshot.messages.get(id);
    if (message) list.push(message);
  }
  orderedCache.set(snapshot.messageOrder, { messages: snapshot.messages, list });
  return list;
}

function statusOf(error: unknown): number | null {
  return isQuorvelApiError(error) ? error.status : null;
}

function isLocalEntry(message: ChatMessage): boolean {
  return message.id.startsWith(TEMP_ID_PREFIX);
}

/** What the send queue tells the store about the entries written in this client. */
export interface LocalEntrySource {
  /** The queued and failed entries of a channel, shown whenever its timeline is opened. */
  entriesFor(channelId: string): ChatMessage[];
  /** A service record took the place of the local entry with this client id. */
  settled(clientMessageId: string): void;
}

/**
 * Removes the local entries a service record stands for (same client id) and yields their
 * client ids. A service that ignores the client id gives none, and nothing is removed here.
 */
function dropLocalTwins(messages: Map<string, ChatMessage>, record: ChatMessage): string | null {
  const clientId = record.clientMessageId;
  if (!clientId || isLocalEntry(record)) return null;
  let dropped: string | null = null;
  for (const [id, candidate] of messages) {
    if (id !== record.id && isLocalEntry(candidate) && candidate.clientMessageId === clientId) {
      messages.delete(id);
      dropped = clientId;
    }
  }
  return dropped;
}

/**
 * A cached channel's newest messages only. Entries sent from this client stay whatever their
 * place, since the service cannot give them back. Dropping anything means older history exists.
 */
export function boundedEntry(
  entry: ChannelCacheEntry,
  limit = CACHED_CHANNEL_MESSAGE_LIMIT,
): ChannelCacheEntry {
  if (entry.messageOrder.length <= limit) return entry;
  const cut = entry.messageOrder.length - limit;
  const messages = new Map<string, ChatMessage>();
  const messageOrder: string[] = [];
  entry.messageOrder.forEach((id, index) => {
    const message = entry.messages.get(id);
    if (!message || (index < cut && !isLocalEntry(message))) return;
    messages.set(id, message);
    messageOrder.push(id);
  });
  return { messages, messageOrder, hasMoreMessages: true };
}

/**
 * The open channel's timeline plus a cache of every channel opened in this session.
 * The open channel's fields and its cache entry are always written together. Every
 * per-message operation names its channel and applies to that channel's timeline whether
 * it is open or cached, so a cached channel is as current as the frames that reached it.
 */
export class ChannelStore implements Store<ChannelSnapshot> {
  private state: ChannelSnapshot = initialSnapshot;
  private readonly channelCache = new Map<string, ChannelCacheEntry>();
  private readonly bootstrapRequestIds = new Map<string, number>();
  // Never reset: a request number handed out before resetAll must not match a later one.
  private requestCounter = 0;
  // Bumped by resetAll, so that answers for an earlier session are dropped.
  private epoch = 0;
  // The token the open channel was loaded with, for catch-ups the service prompts.
  private openToken: string | null = null;
  // Authentications of the connection so far, and per channel the one under which its
  // timeline was last read from the service (loaded or re-read). A timeline read under an
  // earlier connection may have missed frames: it is re-read before it counts as current.
  private connection = 0;
  private readonly readUnder = new Map<string, number>();
  private readonly rereads = new Map<string, Promise<void>>();
  private readonly rereadAgain = new Map<string, string>();
  // A cached channel being opened whose messages are re-read first: until then the open
  // fields show it loading, and changes go to its cache entry.
  private holding: string | null = null;
  // First pages on their way (channel to request number), and the channels whose subscription
  // the service confirmed meanwhile: only those pages may predate the subscription.
  private readonly pagesOnTheWay = new Map<string, number>();
  private readonly confirmedDuringLoad = new Set<string>();
  // Per channel, the sequence number up to which its timeline is known complete. Moved by
  // pages of the service and by frames of a live subscription, never by one's own send.
  private readonly syncedSeqs = new Map<string, number>();
  // A subscription confirmed on the current connection (a counter value per confirmation),
  // the highest frame sequence seen since, and the channels whose catch-up after the
  // confirmation finished: their frames arrive without gaps and move the cursor.
  private readonly joinStamps = new Map<string, number>();
  private joinCounter = 0;
  private readonly framesSinceJoin = new Map<string, number>();
  private readonly liveChannels = new Set<string>();
  // Per channel, what frames said about messages its timeline did not hold yet (a page on
  // its way may bring them as they were before): the newest edit, or null for a deletion.
  private readonly earlyChanges = new Map<string, Map<string, Partial<ChatMessage> | null>>();
  // Channels whose cached timeline came from an earlier run: shown at once when opened, and
  // replaced by the service's first page once it answers.
  private readonly restoredChannels = new Set<string>();
  private localEntries: LocalEntrySource | null = null;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly api: TimelineApi) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): ChannelSnapshot => this.state;

  /** The cached timeline of a channel (the open one included). */
  cachedChannel(channelId: string): ChannelCacheEntry | undefined {
    return this.channelCache.get(channelId);
  }

  /**
   * A timeline kept from an earlier run. It counts as cached, but as read under no connection,
   * and opening it asks for the first page as if nothing were cached. A channel this session
   * has loaded already keeps what it holds.
   */
  restore(channelId: string, entry: ChannelCacheEntry, syncedSeq: number): void {
    if (this.channelCache.has(channelId) || this.bootstrapRequestIds.has(channelId)) return;
    this.channelCache.set(channelId, boundedEntry(entry));
    if (syncedSeq > 0) this.syncedSeqs.set(channelId, syncedSeq);
    this.readUnder.set(channelId, 0);
    this.restoredChannels.add(channelId);
  }

  /** Whether a channel's timeline (open or cached) holds a message. */
  hasMessage(channelId: string, messageId: string): boolean {
    return this.timeline(channelId)?.messages.has(messageId) ?? false;
  }

  /**
   * The connection authenticated (again). Edits and deletions made while it was down never
   * arrived as frames, so every timeline read before is read again: the open one at once, a
   * cached one when it is opened, before its messages show. What was read before the first
   * authentication counts as current (the first page and the subscription meet within
   * moments). No subscription is live any more until the service confirms it again.
   */
  reconnected(): void {
    this.connection++;
    this.joinStamps.clear();
    this.framesSinceJoin.clear();
    this.liveChannels.clear();
    const open = this.state.channelId;
    const token = this.openToken;
    if (!open || !token || this.pagesOnTheWay.has(open)) return;
    // A first load that failed because the service was unreachable is made again: it answers now.
    const { error, errorStatus } = this.state;
    // So is the first page of a channel shown from an earlier run's cache.
    if (this.restoredChannels.has(open) || (error !== null && (errorStatus === null || errorStatus >= 500))) {
      void this.bootstrap(open, token, this.state.currentUserId);
    } else if (!this.isCurrentRead(open)) {
      void this.reread(open, token);
    }
  }

  /** Whether a channel's timeline was read under the current connection (or before the first). */
  private isCurrentRead(channelId: string): boolean {
    return (this.readUnder.get(channelId) ?? 0) >= this.connection;
  }

  /** The connection a read that starts now belongs to; reads before the first count as its. */
  private readStamp(): number {
    return Math.max(this.connection, 1);
  }

  private markRead(channelId: string, stamp: number): void {
    this.readUnder.set(channelId, Math.max(this.readUnder.get(channelId) ?? 0, stamp));
  }

  /**
   * The sequence number up to which a channel's timeline is known complete: 0 for a channel
   * known to be empty, null when nothing of it is known yet.
   */
  syncedSeq(channelId: string): number | null {
    return this.syncedSeqs.get(channelId) ?? null;
  }

  /** Where the queued and failed entries of this client come from. */
  setLocalEntrySource(source: LocalEntrySource | null): void {
    this.localEntries = source;
  }

  /**
   * The service confirmed a subscription on the current connection. Frames from now on
   * arrive in order; once a catch-up that started after this point has finished, they are
   * enough to keep the cursor moving.
   */
  subscriptionConfirmed(channelId: string): void {
    this.joinStamps.set(channelId, ++this.joinCounter);
    this.framesSinceJoin.set(channelId, 0);
    this.liveChannels.delete(channelId);
  }

  /** A realtime message of a channel arrived (already stored by the dispatcher). */
  frameReceived(channelId: string, seq: number): void {
    if (!(seq > 0)) return;
    if (this.liveChannels.has(channelId)) {
      this.raiseSynced(channelId, seq);
    } else if (this.framesSinceJoin.has(channelId)) {
      this.framesSinceJoin.set(channelId, Math.max(this.framesSinceJoin.get(channelId) ?? 0, seq));
    }
  }

  async bootstrap(channelId: string, token: string, currentUserId: string | null): Promise<void> {
    const requestId = ++this.requestCounter;
    this.bootstrapRequestIds.set(channelId, requestId);
    const epoch = this.epoch;
    const isCurrent = () => this.epoch === epoch && this.bootstrapRequestIds.get(channelId) === requestId;
    this.openToken = token;
    this.holding = null;
    this.leaveOpenChannel(channelId);
    this.confirmedDuringLoad.delete(channelId);

    let cached = this.channelCache.get(channelId);
    const restored = cached !== undefined && this.restoredChannels.has(channelId);
    if (cached && !restored && !this.isCurrentRead(channelId)) {
      // Read again before it shows: its messages may have changed while the socket was down.
      this.holding = channelId;
      this.showLoading(channelId, currentUserId, cached.hasMoreMessages);
      await this.reread(channelId, token);
      if (!isCurrent()) return;
      this.holding = null;
      cached = this.channelCache.get(channelId);
    }
    if (cached) {
      this.setState({ channelId, currentUserId, ...cached, ...settled, restored });
      this.restoreLocalEntries(channelId);
      // A cached channel without a sequenced message is loaded again in full (it is small).
      if (!restored && (this.syncedSeq(channelId) ?? 0) > 0) {
        await this.catchUpAfterJoin(channelId, token);
        return;
      }
    } else {
      this.showLoading(channelId, currentUserId, true);
      this.restoreLocalEntries(channelId);
    }

    this.pagesOnTheWay.set(channelId, requestId);
    const stamp = this.readStamp();
    try {
      const page = await this.api.fetchChannelBootstrap({ channelId, token }).finally(() => {
        if (this.pagesOnTheWay.get(channelId) === requestId) this.pagesOnTheWay.delete(channelId);
      });
      if (!isCurrent()) return;
      const messages = toMessageMap(Array.isArray(page.messages) ? page.messages : [], currentUserId);
      for (const [id, message] of messages) {
        const told = this.takeEarlyChange(channelId, message);
        if (told) messages.set(id, told);
        else messages.delete(id);
      }
      const pageHighest = highestMessageSeq(messages, [...messages.keys()]);
      const onPage = new Set<string>();
      for (const message of messages.values())
        if (message.clientMessageId) onPage.add(message.clientMessageId);
      // Entries the user sent from here are not on the service's page yet (or failed): keep them.
      for (const local of this.channelCache.get(channelId)?.messages.values() ?? []) {
        if (!isLocalEntry(local) || messages.has(local.id)) continue;
        if (local.clientMessageId && onPage.has(local.clientMessageId)) {
          this.localEntries?.settled(local.clientMessageId);
        } else {
          messages.set(local.id, local);
        }
      }
      const messageOrder = sortedOrder(messages);
      // The first page holds the newest messages: the timeline is complete up to its end. The
      // page's own newest message, rather than latestSeq, which may count a later message.
      const latestSeq = pageHighest > 0 ? pageHighest : integerOrText(page.latestSeq, 0);
      this.syncedSeqs.set(channelId, latestSeq);
      this.restoredChannels.delete(channelId);
      this.writeEntry(channelId, { messages, messageOrder, hasMoreMessages: page.hasMore === true }, settled);
      this.markRead(channelId, stamp);
      // Read before a reconnect that came while the page was on its way.
      if (!this.isCurrentRead(channelId)) void this.reread(channelId, token);
      // A subscription confirmed after the page catches up from it by itself (catchUpOpenChannel).
      const confirmed = this.confirmedDuringLoad.delete(channelId);
      if (confirmed && isCurrent()) await this.catchUpAfterJoin(channelId, token);
    } catch (error) {
      console.error("[ChannelStore] Bootstrap error:", error);
      if (!isCurrent() || this.state.channelId !== channelId) return;
      if (cached) {
        this.setState({ ...this.state, loading: false, loadingOlder: false, errorStatus: statusOf(error) });
      } else {
        this.setState({
          ...this.state,
          loading: false,
          loadingOlder: false,
          error: error instanceof Error ? errorText(error, "Unknown error") : "Unknown error",
          errorStatus: statusOf(error),
        });
      }
    }
  }

  /** The open channel shows no messages while its first load (or its re-read) is on its way. */
  private showLoading(channelId: string, currentUserId: string | null, hasMoreMessages: boolean): void {
    this.setState({
      ...initialSnapshot,
      channelId,
      currentUserId,
      messages: new Map(),
      messageOrder: [],
      loading: true,
      hasMoreMessages,
    });
  }

  async loadOlderMessages(channelId: string, token: string, beforeSeq: number): Promise<boolean> {
    if (this.state.channelId !== channelId || this.state.loadingOlder || !this.state.hasMoreMessages)
      return false;
    this.setState({ ...this.state, loadingOlder: true });
    const epoch = this.epoch;
    const before = this.state.messages;
    try {
      const page = await this.api.fetchOlderChannelMessages({
        channelId,
        token,
        beforeSeq,
        limit: OLDER_PAGE_LIMIT,
      });
      const entry = this.channelCache.get(channelId);
      if (this.epoch !== epoch || !entry) return false;
      const records = Array.isArray(page.messages) ? page.messages : [];
      const fetched = records.map((record) => toMessage(record, this.state.currentUserId));
      const messages = this.withFetched(channelId, entry.messages, before, fetched);
      this.writeEntry(
        channelId,
        { messages, messageOrder: sortedOrder(messages), hasMoreMessages: page.hasMore === true },
        { loadingOlder: false },
      );
      return records.length > 0;
    } catch (error) {
      console.error("[ChannelStore] Load older messages error:", error);
      if (this.epoch === epoch && this.state.channelId === channelId) {
        this.setState({ ...this.state, loadingOlder: false });
      }
      return false;
    }
  }

  /**
   * Fetches what is newer than a sequence number, a page of 100 at a time until a page comes
   * back short, so that a long gap is closed completely. Yields the highest sequence number
   * now known, or 0 when nothing came back.
   */
  async catchUpMessages(channelId: string, token: string, afterSeq: number): Promise<number> {
    if (!(afterSeq > 0)) return 0;
    return (await this.catchUp(channelId, token, afterSeq)).highest;
  }

  /** Pages forward from a sequence number (0 only for a channel known to be empty). */
  private async catchUp(
    channelId: string,
    token: string,
    afterSeq: number,
  ): Promise<{ highest: number; complete: boolean }> {
    if (!this.state.currentUserId || !(afterSeq >= 0)) return { highest: 0, complete: false };
    const epoch = this.epoch;
    let cursor = afterSeq;
    let fetchedAny = false;
    // Pages continue the known-complete part only when they start inside it.
    const synced = this.syncedSeq(channelId);
    const contiguous = synced !== null && afterSeq <= synced;
    try {
      for (;;) {
        const before = this.timeline(channelId)?.messages ?? new Map<string, ChatMessage>();
        const page = await this.api.fetchChannelMessagesAfterSeq({
          channelId,
          token,
          afterSeq: cursor,
          limit: CATCH_UP_LIMIT,
        });
        if (this.epoch !== epoch) return { highest: 0, complete: false };
        const records = Array.isArray(page.messages) ? page.messages : [];
        if (records.length === 0) break;
        const fetched = records.map((record) => toMessage(record, this.state.currentUserId));
        this.mergeMessages(channelId, before, fetched);
        fetchedAny = true;
        const pageHighest = Math.max(cursor, ...fetched.map((message) => message.messageSeq ?? 0));
        if (contiguous) this.raiseSynced(channelId, pageHighest);
        // A page that does not move forward would repeat for ever.
        const done = records.length < CATCH_UP_LIMIT || pageHighest <= cursor;
        cursor = pageHighest;
        if (done) break;
      }
    } catch (error) {
      console.warn("[ChannelStore] Catch-up messages error:", error);
      return { highest: fetchedAny ? cursor : 0, complete: false };
    }
    return { highest: fetchedAny ? cursor : 0, complete: contiguous };
  }

  /**
   * Reads a channel's loaded messages again, newest first, a page at a time down to the
   * oldest one loaded, and applies what changed meanwhile as edits and deletions. One re-read
   * per channel runs at a time; asked for again while it runs, it runs once more after it.
   */
  reread(channelId: string, token: string): Promise<void> {
    const running = this.rereads.get(channelId);
    if (running) {
      this.rereadAgain.set(channelId, token);
      return running;
    }
    const run = (async () => {
      try {
        for (let next: string | undefined = token; next !== undefined; ) {
          this.rereadAgain.delete(channelId);
          await this.rereadOnce(channelId, next);
          next = this.rereadAgain.get(channelId);
        }
      } finally {
        this.rereads.delete(channelId);
      }
    })();
    this.rereads.set(channelId, run);
    return run;
  }

  private async rereadOnce(channelId: string, token: string): Promise<void> {
    const epoch = this.epoch;
    const stamp = this.readStamp();
    const loaded = this.timeline(channelId);
    if (!loaded) return;
    const bottom = lowestMessageSeq(loaded.messages);
    let top = highestMessageSeq(loaded.messages, loaded.messageOrder);
    const corrected = { edits: 0, deletions: 0 };
    try {
      while (bottom !== null && top >= bottom) {
        // Compared with the messages as they were when the page was asked for: a frame that
        // changed one meanwhile is newer than the page and wins.
        const before = this.timeline(channelId)?.messages;
        if (!before) return;
        const page = await this.api.fetchOlderChannelMessages({
          channelId,
          token,
          beforeSeq: top + 1,
          limit: RECONCILE_PAGE_LIMIT,
        });
        if (this.epoch !== epoch) return;
        const records = Array.isArray(page.messages) ? page.messages : [];
        const fresh = records.map((record) => toMessage(record, this.state.currentUserId));
        const oldest = lowestMessageSeq(new Map(fresh.map((message) => [message.id, message])));
        // A short page, or the last one, holds everything below its start.
        const complete = records.length < RECONCILE_PAGE_LIMIT || page.hasMore === false || oldest === null;
        const from = complete ? 0 : (oldest ?? 0);
        const correction = correctionsFor(before.values(), fresh, { from, to: top });
        const applied = this.applyCorrection(channelId, before, correction);
        corrected.edits += applied.edits;
        corrected.deletions += applied.deletions;
        if (complete) break;
        top = from - 1;
      }
    } catch (error) {
      console.warn("[ChannelStore] Re-read error:", error);
      return;
    }
    if (this.epoch !== epoch) return;
    this.markRead(channelId, stamp);
    if (corrected.edits > 0 || corrected.deletions > 0)
      console.info("[ChannelStore] Re-read channel:", channelId.slice(0, 8), corrected);
  }

  /** Applies a re-read's corrections to the messages no frame has changed since the page was asked for. */
  private applyCorrection(
    channelId: string,
    before: MessageMap,
    correction: TimelineCorrection,
  ): { edits: number; deletions: number } {
    const applied = { edits: 0, deletions: 0 };
    if (correction.edits.length === 0 && correction.deletions.length === 0) return applied;
    this.mutate(channelId, (entry) => {
      const unchanged = (id: string) => entry.messages.has(id) && entry.messages.get(id) === before.get(id);
      let messages: Map<string, ChatMessage> | null = null;
      let moved = false;
      for (const id of correction.deletions) {
        if (!unchanged(id)) continue;
        messages ??= new Map(entry.messages);
        messages.delete(id);
        applied.deletions++;
      }
      for (const edit of correction.edits) {
        if (!unchanged(edit.id)) continue;
        messages ??= new Map(entry.messages);
        if (entry.messages.get(edit.id)?.timestamp !== edit.timestamp) moved = true;
        messages.set(edit.id, edit);
        applied.edits++;
      }
      if (!messages) return null;
      const kept = messages;
      const messageOrder = moved ? sortedOrder(kept) : entry.messageOrder.filter((id) => kept.has(id));
      return { ...entry, messages: kept, messageOrder };
    });
    return applied;
  }

  /**
   * Catches a channel up from its cursor. When the subscription was confirmed before the
   * catch-up began, the frames since then fill everything after the last page, so the
   * subscription is live from here on.
   */
  private async catchUpAfterJoin(channelId: string, token: string): Promise<number> {
    const stamp = this.joinStamps.get(channelId);
    const from = this.syncedSeq(channelId);
    if (from === null) return 0;
    const result = await this.catchUp(channelId, token, from);
    if (result.complete && stamp !== undefined && this.joinStamps.get(channelId) === stamp) {
      this.raiseSynced(channelId, this.framesSinceJoin.get(channelId) ?? 0);
      this.liveChannels.add(channelId);
    }
    return result.highest;
  }

  /** Catches a channel up from its cursor (a reconnect, the app coming back online). */
  async catchUpFromCursor(channelId: string, token: string): Promise<number> {
    return this.catchUpAfterJoin(channelId, token);
  }

  private raiseSynced(channelId: string, seq: number): void {
    const synced = this.syncedSeq(channelId);
    if (synced !== null && seq > synced) this.syncedSeqs.set(channelId, seq);
  }

  /**
   * The service confirmed the open channel's subscription. Messages posted after the load but
   * before the subscription reached no socket of ours, so fetch what is newer than the timeline;
   * while the first page is on its way, that page is caught up once it arrives.
   */
  async catchUpOpenChannel(channelId: string): Promise<number> {
    if (channelId !== this.state.channelId || !this.openToken) return 0;
    if (this.pagesOnTheWay.has(channelId)) {
      this.confirmedDuringLoad.add(channelId);
      return 0;
    }
    return this.catchUpAfterJoin(channelId, this.openToken);
  }

  /** Inserts or replaces one message at its sorted place. */
  addMessage(channelId: string, message: ChatMessage): void {
    this.insert(channelId, message, true);
  }

  /** Adds a message unless the channel already holds its id. */
  addMessageUnlessPresent(channelId: string, message: ChatMessage): void {
    this.insert(channelId, message, false);
  }

  updateMessage(channelId: string, messageId: string, patch: Partial<ChatMessage>): void {
    this.mutate(channelId, (entry, currentUserId) => {
      const existing = entry.messages.get(messageId);
      if (!existing) {
        console.warn("[ChannelStore] Cannot update non-existent message:", messageId.slice(0, 8));
        this.recordEarlyChange(channelId, messageId, patch);
        return null;
      }
      const updated: ChatMessage = { ...existing, ...patch, id: existing.id };
      if (patch.reactions) updated.reactions = withCurrentUser(patch.reactions, currentUserId);
      const messages = new Map(entry.messages).set(messageId, updated);
      const messageOrder =
        "timestamp" in patch ? insertSorted(entry.messageOrder, messages, updated) : entry.messageOrder;
      return { ...entry, messages, messageOrder };
    });
  }

  deleteMessage(channelId: string, messageId: string): void {
    this.mutate(channelId, (entry) => {
      if (!entry.messages.has(messageId)) {
        this.recordEarlyChange(channelId, messageId, null);
        return null;
      }
      const messages = new Map(entry.messages);
      messages.delete(messageId);
      return { ...entry, messages, messageOrder: entry.messageOrder.filter((id) => id !== messageId) };
    });
  }

  setReactions(channelId: string, messageId: string, reactions: ReactionSummary[]): void {
    this.patchExisting(
      channelId,
      messageId,
      "[ChannelStore] Cannot set reactions for non-existent message:",
      (message, user) => ({
        reactions: mergeReactionOrder(message.reactions, withCurrentUser(reactions, user)),
      }),
    );
  }

  incrementThreadCount(channelId: string, messageId: string, userId: string): void {
    this.patchExisting(
      channelId,
      messageId,
      "[ChannelStore] Cannot increment thread count for non-existent message:",
      (message) => ({
        threadCount: message.threadCount + 1,
        threadParticipantIds: message.threadParticipantIds.includes(userId)
          ? message.threadParticipantIds
          : [...message.threadParticipantIds, userId],
      }),
    );
  }

  /** A reply was deleted; the count never goes below zero. Participants stay, as the event names none. */
  decrementThreadCount(channelId: string, messageId: string): void {
    this.patchExisting(
      channelId,
      messageId,
      "[ChannelStore] Cannot decrement thread count for non-existent message:",
      (message) => ({ threadCount: Math.max(0, message.threadCount - 1) }),
    );
  }

  /**
   * Replaces an optimistic entry by the confirmed message, in the channel the entry was sent
   * in, so that an answer arriving after a channel switch still lands there.
   */
  confirmOptimisticMessage(channelId: string, tempId: string, message: ChatMessage): void {
    this.mutate(channelId, (entry, currentUserId) => {
      if (!entry.messages.has(tempId)) return null;
      const messages = new Map(entry.messages);
      messages.delete(tempId);
      this.settleTwins(messages, message);
      if (!messages.has(message.id)) {
        messages.set(message.id, {
          ...message,
          reactions: withCurrentUser(message.reactions, currentUserId),
        });
      }
      return { ...entry, messages, messageOrder: sortedOrder(messages) };
    });
  }

  markMessageAsFailed(channelId: string, messageId: string, error: string): void {
    this.mutate(channelId, (entry) => {
      const existing = entry.messages.get(messageId);
      if (!existing) {
        console.warn("[ChannelStore] Cannot mark non-existent message as failed:", messageId.slice(0, 15));
        return null;
      }
      const failed = { ...existing, _optimistic: false, _failed: true, _error: error };
      return { ...entry, messages: new Map(entry.messages).set(messageId, failed) };
    });
  }

  /** Stores a message pushed by the service and drops the optimistic entry it confirms. */
  upsertMessageReplacingOptimisticMatch(
    channelId: string,
    message: ChatMessage,
    match: OptimisticMatch,
  ): void {
    this.mutate(channelId, (entry, currentUserId) => {
      if (entry.messages.has(message.id)) return null;
      const messages = new Map(entry.messages);
      // The client id identifies the entry; author, text and time are for a service without it.
      const byClientId = this.settleTwins(messages, message);
      for (const candidate of byClientId ? [] : entry.messages.values()) {
        if (
          isLocalEntry(candidate) &&
          !(message.clientMessageId && candidate.clientMessageId) &&
          candidate.userId === match.userId &&
          candidate.text === match.text &&
          Math.abs(candidate.timestamp - match.serverTimestamp) < OPTIMISTIC_MATCH_WINDOW_MS
        ) {
          messages.delete(candidate.id);
          break;
        }
      }
      messages.set(message.id, { ...message, reactions: withCurrentUser(message.reactions, currentUserId) });
      return { ...entry, messages, messageOrder: sortedOrder(messages) };
    });
  }

  /**
   * A transcoded rendition became available: the attachment takes the new fields in the listed
   * messages, or in every message holding it when none are listed.
   */
  updateAttachmentTranscode(channelId: string, update: AttachmentTranscode, messageIds: string[]): void {
    const attachmentId = update.id;
    const refresh = (old: Attachment): Attachment => ({
      ...old,
      transcodedUrl: update.transcodedUrl === undefined ? old.transcodedUrl : update.transcodedUrl,
      transcodedContentType:
        update.transcodedContentType === undefined ? old.transcodedContentType : update.transcodedContentType,
      transcodeStatus: update.transcodeStatus === undefined ? old.transcodeStatus : update.transcodeStatus,
      transcodeError: update.transcodeError === undefined ? old.transcodeError : update.transcodeError,
    });
    this.mutate(channelId, (entry) => {
      const targets = messageIds.length > 0 ? messageIds : [...entry.messages.keys()];
      let messages: Map<string, ChatMessage> | null = null;
      for (const id of targets) {
        const message = entry.messages.get(id);
        if (!message?.attachments.some((item) => item.id === attachmentId)) continue;
        messages ??= new Map(entry.messages);
        messages.set(id, {
          ...message,
          attachments: message.attachments.map((item) => (item.id === attachmentId ? refresh(item) : item)),
        });
      }
      return messages ? { ...entry, messages } : null;
    });
  }

  /** Closes the open channel; the cache stays. */
  clear(): void {
    this.holding = null;
    this.leaveOpenChannel(null);
    this.setState({
      ...initialSnapshot,
      currentUserId: this.state.currentUserId,
      messages: new Map(),
      messageOrder: [],
    });
  }

  /** Forgets everything, for a new session. */
  resetAll(): void {
    this.epoch++;
    this.openToken = null;
    this.channelCache.clear();
    this.readUnder.clear();
    this.rereadAgain.clear();
    this.earlyChanges.clear();
    this.holding = null;
    this.bootstrapRequestIds.clear();
    this.pagesOnTheWay.clear();
    this.confirmedDuringLoad.clear();
    this.syncedSeqs.clear();
    this.joinStamps.clear();
    this.framesSinceJoin.clear();
    this.liveChannels.clear();
    this.restoredChannels.clear();
    this.setState({ ...initialSnapshot, messages: new Map(), messageOrder: [] });
  }

  private patchExisting(
    channelId: string,
    messageId: string,
    missingText: string,
    patch: (message: ChatMessage, currentUserId: string | null) => Partial<ChatMessage>,
  ): void {
    this.mutate(channelId, (entry, currentUserId) => {
      const existing = entry.messages.get(messageId);
      if (!existing) {
        console.warn(missingText, messageId.slice(0, 8));
        return null;
      }
      const updated = { ...existing, ...patch(existing, currentUserId) };
      return { ...entry, messages: new Map(entry.messages).set(messageId, updated) };
    });
  }

  private insert(channelId: string, message: ChatMessage, replace: boolean): void {
    this.mutate(channelId, (entry, currentUserId) => {
      if (!replace && entry.messages.has(message.id)) return null;
      const stored = { ...message, reactions: withCurrentUser(message.reactions, currentUserId) };
      const messages = new Map(entry.messages).set(stored.id, stored);
      return { ...entry, messages, messageOrder: insertSorted(entry.messageOrder, messages, stored) };
    });
  }

  /** Merges fetched messages into a channel's timeline (open or cached) and re-sorts it. */
  private mergeMessages(channelId: string, before: MessageMap, fetched: ChatMessage[]): void {
    this.mutate(channelId, (entry) => {
      const messages = this.withFetched(channelId, entry.messages, before, fetched);
      return { ...entry, messages, messageOrder: sortedOrder(messages) };
    });
  }

  /**
   * A timeline's messages with those of a page, which the service read before it arrived:
   * a message a frame added, changed or removed since the page was asked for (`before`)
   * keeps what the frame made of it, and one that frames spoke of before the timeline held
   * it takes what they said.
   */
  private withFetched(
    channelId: string,
    current: MessageMap,
    before: MessageMap,
    fetched: ChatMessage[],
  ): Map<string, ChatMessage> {
    const messages = new Map(current);
    for (const message of fetched) {
      const shown = current.get(message.id);
      if (shown !== before.get(message.id)) continue;
      const told = shown ? message : this.takeEarlyChange(channelId, message);
      if (!told) continue;
      this.settleTwins(messages, told);
      messages.set(told.id, told);
    }
    return messages;
  }

  private recordEarlyChange(channelId: string, messageId: string, change: Partial<ChatMessage> | null): void {
    let changes = this.earlyChanges.get(channelId);
    if (!changes) {
      changes = new Map();
      this.earlyChanges.set(channelId, changes);
    }
    const earlier = changes.get(messageId);
    changes.delete(messageId);
    changes.set(messageId, change && earlier !== null ? { ...earlier, ...change } : null);
    // Frames about messages no page brings (older than anything loaded) are not kept for ever.
    if (changes.size > EARLY_CHANGE_LIMIT) changes.delete(changes.keys().next().value as string);
  }

  /** A message a page brings, with what frames said of it before: null once deleted. */
  private takeEarlyChange(channelId: string, message: ChatMessage): ChatMessage | null {
    const changes = this.earlyChanges.get(channelId);
    if (!changes?.has(message.id)) return message;
    const change = changes.get(message.id);
    changes.delete(message.id);
    return change ? { ...message, ...change, id: message.id } : null;
  }

  /** Drops the local entries a service record stands for and tells the queue; yields whether any. */
  private settleTwins(messages: Map<string, ChatMessage>, record: ChatMessage): boolean {
    const settledId = dropLocalTwins(messages, record);
    if (settledId) this.localEntries?.settled(settledId);
    return settledId !== null;
  }

  /** The queued and failed entries of a channel join its timeline (opening it, a restore). */
  restoreLocalEntries(channelId: string): void {
    const entries = this.localEntries?.entriesFor(channelId) ?? [];
    if (entries.length === 0) return;
    this.mutate(channelId, (entry) => {
      const known = new Set<string>();
      for (const message of entry.messages.values()) {
        if (message.clientMessageId && !isLocalEntry(message)) known.add(message.clientMessageId);
      }
      let messages: Map<string, ChatMessage> | null = null;
      for (const local of entries) {
        if (entry.messages.has(local.id)) continue;
        if (local.clientMessageId && known.has(local.clientMessageId)) {
          this.localEntries?.settled(local.clientMessageId);
          continue;
        }
        messages ??= new Map(entry.messages);
        messages.set(local.id, local);
      }
      return messages ? { ...entry, messages, messageOrder: sortedOrder(messages) } : null;
    });
  }

  /** A channel's timeline: the open fields when it is open, else its cache entry. */
  private timeline(channelId: string): ChannelCacheEntry | undefined {
    if (channelId === this.state.channelId && this.holding !== channelId) {
      return {
        messages: this.state.messages,
        messageOrder: this.state.messageOrder,
        hasMoreMessages: this.state.hasMoreMessages,
      };
    }
    return this.channelCache.get(channelId);
  }

  /**
   * Applies a change to one channel's timeline, open or cached. A channel that is neither has
   * nothing to correct: opening it loads it.
   */
  private mutate(
    channelId: string,
    recipe: (entry: ChannelCacheEntry, currentUserId: string | null) => ChannelCacheEntry | null,
  ): void {
    const entry = this.timeline(channelId);
    if (!entry) return;
    const next = recipe(entry, this.state.currentUserId);
    if (next) this.writeEntry(channelId, next);
  }

  /** The open channel becomes a cached one (unless it is being reopened) and keeps its newest part. */
  private leaveOpenChannel(next: string | null): void {
    const previous = this.state.channelId;
    if (previous === null || previous === next) return;
    const entry = this.channelCache.get(previous);
    if (entry) this.channelCache.set(previous, boundedEntry(entry));
  }

  private writeEntry(
    channelId: string,
    entry: ChannelCacheEntry,
    openFields: Partial<ChannelSnapshot> = {},
  ): void {
    if (this.state.channelId === channelId && this.holding !== channelId) {
      this.channelCache.set(channelId, entry);
      this.setState({ ...this.state, ...entry, ...openFields });
    } else {
      this.channelCache.set(channelId, boundedEntry(entry));
    }
  }

  private setState(next: ChannelSnapshot): void {
    this.state = next;
    for (const listener of [...this.listeners]) listener();
  }
}

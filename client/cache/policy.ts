// What the local cache keeps of a workspace and what it lets go: the rules, free of storage,
// so that they are tested as tables. The cache is a copy of what the services said, never
// the only copy of anything: whatever it drops is loaded again.
import type { Channel, ChatMessage } from "@client/shared/records";
import type { UserRecord } from "@client/shared/userCache";

/** Records of any other version are dropped when read; bump it whenever a record's shape changes. */
export const CACHE_VERSION = 1;
/** Channels whose newest page is kept, the most recently opened ones. */
export const CACHED_CHANNEL_LIMIT = 20;
/** Messages kept per channel: its newest ones. */
export const CACHED_PAGE_LIMIT = 100;
/** What the kept pages of one workspace may take, measured as their serialised length. */
export const WORKSPACE_BYTE_BUDGET = 3 * 1024 * 1024;
/** People kept per workspace: those the kept pages name. */
export const CACHED_PEOPLE_LIMIT = 500;

export type RecordKind = "workspace" | "page";

/** The channel list with its unread state, the order channels were opened in, and the people named. */
export interface WorkspaceRecord {
  version: number;
  kind: "workspace";
  userId: string;
  orgId: string;
  orgName: string | null;
  channels: Channel[];
  /** Channel ids, the most recently opened first; the first is the one open last. */
  recent: string[];
  /** Serialised length of each kept page, for the budget. */
  sizes: Record<string, number>;
  people: UserRecord[];
}

/** The newest page of one channel and the sequence number up to which it was known complete. */
export interface PageRecord {
  version: number;
  kind: "page";
  userId: string;
  orgId: string;
  channelId: string;
  messages: ChatMessage[];
  hasMoreMessages: boolean;
  syncedSeq: number;
}

export type CacheRecord = WorkspaceRecord | PageRecord;

/** Whose record a read expects. */
export interface RecordOwner {
  userId: string;
  orgId: string;
}

/**
 * The version rule: a record is used only when it is of this client's version, of the kind
 * asked for and of the user and workspace asked for; anything else is dropped.
 */
export function acceptedRecord<K extends RecordKind>(
  value: unknown,
  kind: K,
  owner: RecordOwner,
): Extract<CacheRecord, { kind: K }> | null {
  if (typeof value !== "object" || value === null) return null;
  const record = value as Partial<CacheRecord>;
  if (record.version !== CACHE_VERSION || record.kind !== kind) return null;
  if (record.userId !== owner.userId || record.orgId !== owner.orgId) return null;
  if (kind === "workspace") {
    const w = record as Partial<WorkspaceRecord>;
    if (!Array.isArray(w.channels) || !Array.isArray(w.recent) || !Array.isArray(w.people)) return null;
    if (typeof w.sizes !== "object" || w.sizes === null) return null;
  } else {
    const p = record as Partial<PageRecord>;
    if (typeof p.channelId !== "string" || !Array.isArray(p.messages)) return null;
    if (typeof p.syncedSeq !== "number" || typeof p.hasMoreMessages !== "boolean") return null;
  }
  return record as Extract<CacheRecord, { kind: K }>;
}

/** An entry written in this client and not confirmed: the send queue keeps it, not the cache. */
function isLocal(message: ChatMessage): boolean {
  return message.id.startsWith("temp-") || message._optimistic === true || message._failed === true;
}

/**
 * The part of a timeline (oldest first) that is kept: its newest confirmed messages. Dropping
 * any means older history exists.
 */
export function keptPage(
  ordered: readonly ChatMessage[],
  hasMoreMessages: boolean,
  limit = CACHED_PAGE_LIMIT,
): { messages: ChatMessage[]; hasMoreMessages: boolean } {
  const confirmed = ordered.filter((message) => !isLocal(message));
  const messages = confirmed.slice(Math.max(0, confirmed.length - limit));
  return { messages, hasMoreMessages: hasMoreMessages || messages.length < confirmed.length };
}

/** The recency list after a channel was opened, and the channels that fell off its end. */
export function afterOpened(
  recent: readonly string[],
  channelId: string,
  limit = CACHED_CHANNEL_LIMIT,
): { recent: string[]; evicted: string[] } {
  const next = [channelId, ...recent.filter((id) => id !== channelId)];
  return { recent: next.slice(0, limit), evicted: next.slice(limit) };
}

/**
 * Which pages stay: the channels still in the list, most recently opened first, for as long
 * as their sizes fit the budget. A page larger than the whole budget is never kept.
 */
export function fitBudget(
  recent: readonly string[],
  sizes: Readonly<Record<string, number>>,
  listed: ReadonlySet<string>,
  budget = WORKSPACE_BYTE_BUDGET,
): { kept: string[]; evicted: string[] } {
  const kept: string[] = [];
  const evicted: string[] = [];
  let used = 0;
  for (const id of recent) {
    const size = sizes[id] ?? 0;
    if (!listed.has(id) || used + size > budget) {
      evicted.push(id);
      continue;
    }
    used += size;
    kept.push(id);
  }
  return { kept, evicted };
}

/** The people the kept pages name (authors, thread participants), each once, at most the limit. */
export function namedPeople(pages: Iterable<readonly ChatMessage[]>, limit = CACHED_PEOPLE_LIMIT): string[] {
  const ids = new Set<string>();
  for (const page of pages) {
    for (const message of page) {
      if (message.userId && !message.isBot) ids.add(message.userId);
      for (const id of message.threadParticipantIds) ids.add(id);
    }
  }
  return [...ids].slice(0, limit);
}

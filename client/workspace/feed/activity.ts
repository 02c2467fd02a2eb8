// The activity feed's client records and their display rules.
import type { ActivityRecord } from "@client/shared/records";

export type ActivityKind =
  | "mention"
  | "channel_mention"
  | "here_mention"
  | "keyword"
  | "thread_reply"
  | "reaction"
  /** A call the user was rung for and never joined; its source is the call. */
  | "missed_call";

export interface ActivityItem {
  id: string;
  kind: ActivityKind;
  sourceType: string;
  sourceId: string;
  channelId: string;
  channelName: string;
  isDm: boolean;
  messageId: string | null;
  threadId: string | null;
  actor: { id: string; email: string | null; name: string };
  previewText: string;
  emoji: string | null;
  occurredAt: number;
  timestampLabel: string;
  unread: boolean;
}

const KINDS = new Set<string>([
  "mention",
  "channel_mention",
  "here_mention",
  "keyword",
  "thread_reply",
  "reaction",
  "missed_call",
]);

/** camelCase first, then snake_case. */
function field(record: ActivityRecord, camel: string): unknown {
  if (record[camel] !== undefined && record[camel] !== null) return record[camel];
  return record[camel.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`)];
}

function text(value: unknown): string | null {
  if (typeof value === "string") return value;
  if (typeof value === "number") return String(value);
  return null;
}

const MS_THRESHOLD = 1e12;
const MINUTE = 60_000;

/** When an item happened, in words, against `now` (local calendar). */
export function timestampLabel(occurredAt: number, now: Date = new Date()): string {
  if (!occurredAt) return "Recently";
  const ms = occurredAt > MS_THRESHOLD ? occurredAt : occurredAt * 1000;
  const when = new Date(ms);
  if (Number.isNaN(when.getTime())) return "Recently";
  const ago = now.getTime() - ms;
  if (ago < MINUTE) return "Just now";
  if (ago < 60 * MINUTE) return `${Math.max(1, Math.floor(ago / MINUTE))}m ago`;
  const day = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const days = Math.round((day(now) - day(when)) / (24 * 60 * MINUTE));
  if (days === 0) return when.toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });
  if (days === 1) return "Yesterday";
  if (ago < 7 * 24 * 60 * MINUTE) return when.toLocaleDateString(undefined, { weekday: "long" });
  return when.toLocaleDateString(undefined, { month: "short", day: "numeric" });
}

export function toActivityItem(record: ActivityRecord, now: Date = new Date()): ActivityItem {
  const id = text(record.id) ?? "";
  const kind = text(field(record, "kind")) ?? "";
  const email = text(field(record, "actorEmail"));
  const name = text(field(record, "actorName"))?.trim() || email?.split("@")[0] || "Someone";
  const occurred = Number(field(record, "occurredAt") ?? 0);
  const occurredAt = Number.isFinite(occurred) ? occurred : 0;
  return {
    id,
    kind: (KINDS.has(kind) ? kind : "mention") as ActivityKind,
    sourceType: text(field(record, "sourceType")) ?? "message",
    sourceId: text(field(record, "sourceId")) ?? id,
    channelId: text(field(record, "channelId")) ?? "",
    channelName: text(field(record, "channelName")) ?? "",
    isDm: Boolean(field(record, "isDm")),
    messageId: text(field(record, "messageId")),
    threadId: text(field(record, "threadId")),
    actor: { id: text(field(record, "actorUserId")) ?? "unknown", email, name },
    previewText: text(field(record, "previewText"))?.trim() || "Activity unavailable.",
    emoji: text(field(record, "emoji")),
    occurredAt,
    timestampLabel: timestampLabel(occurredAt, now),
    unread: Boolean(field(record, "unread")),
  };
}

export type ActivityFilter = "All" | "Mentions" | "Reactions" | "Threads" | "Keywords";

export const FILTERS: readonly {
  name: ActivityFilter;
  kinds: readonly ActivityKind[] | null;
  hint: string;
}[] = [
  {
    name: "All",
    kinds: null,
    hint: "Mentions, reactions, thread replies, and keyword matches will appear here.",
  },
  {
    name: "Mentions",
    kinds: ["mention", "channel_mention", "here_mention"],
    hint: "Direct mentions, @channel, and @here messages will appear here.",
  },
  { name: "Reactions", kinds: ["reaction"], hint: "Reactions to your messages will appear here." },
  { name: "Threads", kinds: ["thread_reply"], hint: "Replies in threads you follow will appear here." },
  {
    name: "Keywords",
    kinds: ["keyword"],
    hint: "Messages matching your notification keywords will appear here.",
  },
];

export function filterItems(items: readonly ActivityItem[], filter: ActivityFilter): ActivityItem[] {
  const kinds = FILTERS.find((f) => f.name === filter)?.kinds;
  return kinds ? items.filter((item) => kinds.includes(item.kind)) : [...items];
}

export function actionText(item: ActivityItem): string {
  switch (item.kind) {
    case "mention":
      return "mentioned you";
    case "channel_mention":
      return "mentioned the channel";
    case "here_mention":
      return "mentioned people here";
    case "keyword":
      return "matched your keyword";
    case "thread_reply":
      return "replied in a thread";
    case "reaction":
      return item.emoji ? `reacted ${item.emoji}` : "reacted";
    case "missed_call":
      return "called you";
  }
}

export function kindLabel(kind: ActivityKind): string {
  switch (kind) {
    case "keyword":
      return "Keyword match";
    case "thread_reply":
      return "Thread reply";
    case "reaction":
      return "Reaction";
    case "missed_call":
      return "Missed call";
    default:
      return "Mention";
  }
}

export function locationText(item: ActivityItem): string {
  if (item.isDm) return "Direct message";
  return item.channelName ? `#${item.channelName}` : "Channel";
}

export function actorInitials(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean).slice(0, 2);
  return (
    words
      .map((w) => w[0])
      .join("")
      .toUpperCase() || "?"
  );
}

/** An item's time in milliseconds, whether it came in seconds or milliseconds. */
function occurredMs(item: ActivityItem): number {
  return item.occurredAt > MS_THRESHOLD ? item.occurredAt : item.occurredAt * 1000;
}

/**
 * The feed newest first. Pages do not always come in time order (an item can be dated
 * earlier than the one stored before it), so the order is the items' own; items of the
 * same moment, and undated ones, keep the order they came in.
 */
export function newestFirst(items: readonly ActivityItem[]): ActivityItem[] {
  return items
    .map((item, position) => ({ item, position, at: occurredMs(item) }))
    .sort((a, b) => b.at - a.at || a.position - b.position)
    .map(({ item }) => item);
}

/** Adds the page's items whose id is not listed yet, and keeps the feed newest first. */
export function mergePage(items: readonly ActivityItem[], page: readonly ActivityItem[]): ActivityItem[] {
  const seen = new Set(items.map((item) => item.id));
  const merged = [...items];
  for (const item of page) {
    if (seen.has(item.id)) continue;
    seen.add(item.id);
    merged.push(item);
  }
  return newestFirst(merged);
}

/** The identifiers a page marks read: its unread items, trimmed, empty ones dropped. */
export function unreadIds(page: readonly ActivityItem[]): string[] {
  return page
    .filter((item) => item.unread)
    .map((item) => item.id.trim())
    .filter(Boolean);
}

/** A pin's or bookmark's date: seconds below 10^10, else milliseconds. */
export function homeDate(value: string | number | null | undefined): string {
  if (value === null || value === undefined || value === "") return "N/A";
  const n = typeof value === "string" ? Number.parseInt(value, 10) : value;
  if (!Number.isFinite(n)) return "Invalid date";
  const date = new Date(n < 1e10 ? n * 1000 : n);
  if (Number.isNaN(date.getTime())) return "Invalid date";
  return date.toLocaleString("en-US", { month: "short", day: "numeric", hour: "numeric", minute: "2-digit" });
}

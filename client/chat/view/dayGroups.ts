// Day groups and sender grouping of a channel's message list.
import type { DisplayEntry } from "./callEvents";

export interface DayItem extends DisplayEntry {
  showHeader: boolean;
  hasPaginationBoundary: boolean;
  isPinned: boolean;
  isBookmarked: boolean;
}

export interface DayGroup {
  /** Midnight UTC of the day, in milliseconds. */
  date: number;
  items: DayItem[];
}

export interface GroupMarks {
  pinned: ReadonlySet<string>;
  bookmarked: ReadonlySet<string>;
  boundaries: ReadonlySet<string>;
}

const HEADER_GAP_MS = 300_000;
const DAY_MS = 86_400_000;

export function utcDay(timestamp: number): number {
  return Math.floor(timestamp / DAY_MS) * DAY_MS;
}

function itemFor(entry: DisplayEntry, previous: DayItem | undefined, marks: GroupMarks): DayItem {
  const message = entry.message;
  const showHeader =
    !previous ||
    previous.message.deleted ||
    previous.message.userId !== message.userId ||
    message.timestamp - previous.message.timestamp > HEADER_GAP_MS;
  return {
    ...entry,
    showHeader,
    hasPaginationBoundary: marks.boundaries.has(message.id),
    isPinned: marks.pinned.has(message.id),
    isBookmarked: marks.bookmarked.has(message.id),
  };
}

export function buildDayGroups(entries: readonly DisplayEntry[], marks: GroupMarks): DayGroup[] {
  const groups: DayGroup[] = [];
  for (const entry of entries) appendEntry(groups, entry, marks);
  return groups;
}

/** Adds one entry at the end, extending the last group or starting a new day. */
function appendEntry(groups: DayGroup[], entry: DisplayEntry, marks: GroupMarks): void {
  const day = utcDay(entry.message.timestamp);
  let last = groups[groups.length - 1];
  if (!last || last.date !== day) {
    last = { date: day, items: [] };
    groups.push(last);
  }
  last.items.push(itemFor(entry, last.items[last.items.length - 1], marks));
}

const MONTH = new Intl.DateTimeFormat("en-US", { month: "long", timeZone: "UTC" });

/** "Today", "Yesterday", else "March 4", with ", 2025" when not this year; all in UTC. */
export function dayLabel(day: number, now: number = Date.now()): string {
  const today = utcDay(now);
  if (day === today) return "Today";
  if (day === today - DAY_MS) return "Yesterday";
  const date = new Date(day);
  const label = `${MONTH.format(date)} ${date.getUTCDate()}`;
  return date.getUTCFullYear() === new Date(now).getUTCFullYear()
    ? label
    : `${label}, ${date.getUTCFullYear()}`;
}

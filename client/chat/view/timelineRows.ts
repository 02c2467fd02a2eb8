// The rows of a channel's timeline: day chips, page dividers and messages with their header,
// marks and call outcome. A long history changes a page or a message at a time, so the rows are
// derived again with what each message gave before, kept by the message's identity; only the
// rows whose inputs changed are made anew, and no message text is read twice.
import type { ChatMessage } from "@client/shared/records";
import { type CallEvent, classifyCallEvent, formatCallDuration, pairCallEvents } from "./callEvents";
import { buildDayGroups, type DayGroup, type DayItem, type GroupMarks, utcDay } from "./dayGroups";

/** One row of the windowed list. */
export type TimelineRow =
  | { kind: "day"; key: string; day: number }
  | { kind: "boundary"; key: string; day: number }
  | { kind: "message"; key: string; day: number; item: DayItem };

export type MessageRow = Extract<TimelineRow, { kind: "message" }>;

const HEADER_GAP_MS = 300_000;

// Records are immutable: a changed message is a new object, so its lifecycle kind is read once.
const callEvents = new WeakMap<ChatMessage, CallEvent | null>();

/** The call lifecycle event a message stands for, or null (a deleted message is none). */
export function callEventOf(message: ChatMessage): CallEvent | null {
  let event = callEvents.get(message);
  if (event === undefined) {
    event = message.deleted ? null : classifyCallEvent(message.text);
    callEvents.set(message, event);
  }
  return event;
}

/** The rows of whole groups, in order: each day's chip, then its items, a divider before a page's end. */
export function rowsOfGroups(groups: readonly DayGroup[]): TimelineRow[] {
  const rows: TimelineRow[] = [];
  for (const group of groups) {
    rows.push({ kind: "day", key: `day-${group.date}`, day: group.date });
    for (const item of group.items) {
      // The divider is a row of its own, so marking a page's end inserts a row instead of
      // resizing one the reader may be looking at.
      if (item.hasPaginationBoundary)
        rows.push({ kind: "boundary", key: `older-${item.message.id}`, day: group.date });
      rows.push({ kind: "message", key: item.message.id, day: group.date, item });
    }
  }
  return rows;
}

/** The rows of a whole history, derived from nothing kept. */
export function buildTimelineRows(messages: readonly ChatMessage[], marks: GroupMarks): TimelineRow[] {
  return rowsOfGroups(buildDayGroups(pairCallEvents(messages), marks));
}

interface CallOutcome {
  callEnded?: boolean;
  callDurationLabel?: string;
}

/**
 * Folds ends, misses and cancellations into the start they close, as `pairCallEvents` does,
 * over the call messages alone: what each kept call message shows, and which messages drop out.
 */
function pairCalls(messages: readonly ChatMessage[]): {
  outcomes: Map<ChatMessage, CallOutcome>;
  dropped: Set<ChatMessage>;
} {
  const outcomes = new Map<ChatMessage, CallOutcome>();
  const dropped = new Set<ChatMessage>();
  let open: { message: ChatMessage; outcome: CallOutcome } | undefined;
  for (const message of messages) {
    const event = callEventOf(message);
    if (!event) continue;
    switch (event.kind) {
      case "started": {
        open = { message, outcome: {} };
        outcomes.set(message, open.outcome);
        break;
      }
      case "ended": {
        if (open) {
          open.outcome.callEnded = true;
          open.outcome.callDurationLabel =
            event.duration ?? formatCallDuration(message.timestamp - open.message.timestamp);
          open = undefined;
          dropped.add(message);
        } else {
          outcomes.set(message, { callEnded: true, callDurationLabel: event.duration });
        }
        break;
      }
      case "cancelled":
      case "missed": {
        if (open) {
          open.outcome.callEnded = true;
          open = undefined;
        }
        dropped.add(message);
        break;
      }
      default:
        dropped.add(message);
    }
  }
  return { outcomes, dropped };
}

/** What a message row was made of, so an unchanged one is handed out again. */
interface KeptRow {
  row: MessageRow;
  day: number;
  showHeader: boolean;
  boundary: boolean;
  pinned: boolean;
  bookmarked: boolean;
  callEnded: boolean | undefined;
  callDurationLabel: string | undefined;
}

/**
 * Derives a timeline's rows again after each change of its messages or marks. The rows equal
 * `buildTimelineRows` of the same input; a row whose message, neighbour, day, marks and call
 * outcome are unchanged is the very object handed out before, so the list redraws nothing for it.
 */
export class TimelineRows {
  #kept = new WeakMap<ChatMessage, KeptRow>();
  #days = new Map<number, TimelineRow>();
  #boundaries = new Map<string, TimelineRow>();

  derive(messages: readonly ChatMessage[], marks: GroupMarks): TimelineRow[] {
    const { outcomes, dropped } = pairCalls(messages);
    const rows: TimelineRow[] = [];
    const days = new Map<number, TimelineRow>();
    const boundaries = new Map<string, TimelineRow>();
    let currentDay: number | null = null;
    let previous: ChatMessage | undefined;
    for (const message of messages) {
      if (dropped.has(message)) continue;
      const day = utcDay(message.timestamp);
      if (day !== currentDay) {
        currentDay = day;
        previous = undefined;
        const chip = this.#days.get(day) ?? { kind: "day", key: `day-${day}`, day };
        days.set(day, chip);
        rows.push(chip);
      }
      const boundary = marks.boundaries.has(message.id);
      if (boundary) {
        const kept = this.#boundaries.get(message.id);
        const divider =
          kept && kept.day === day ? kept : { kind: "boundary" as const, key: `older-${message.id}`, day };
        boundaries.set(message.id, divider);
        rows.push(divider);
      }
      const showHeader =
        !previous ||
        previous.deleted ||
        previous.userId !== message.userId ||
        message.timestamp - previous.timestamp > HEADER_GAP_MS;
      const outcome = outcomes.get(message);
      const pinned = marks.pinned.has(message.id);
      const bookmarked = marks.bookmarked.has(message.id);
      const callEnded = outcome?.callEnded;
      const callDurationLabel = outcome?.callDurationLabel;
      const kept = this.#kept.get(message);
      if (
        kept &&
        kept.day === day &&
        kept.showHeader === showHeader &&
        kept.boundary === boundary &&
        kept.pinned === pinned &&
        kept.bookmarked === bookmarked &&
        kept.callEnded === callEnded &&
        kept.callDurationLabel === callDurationLabel
      ) {
        rows.push(kept.row);
      } else {
        const item: DayItem = {
          message,
          showHeader,
          hasPaginationBoundary: boundary,
          isPinned: pinned,
          isBookmarked: bookmarked,
        };
        if (callEnded !== undefined) item.callEnded = callEnded;
        if (callDurationLabel !== undefined) item.callDurationLabel = callDurationLabel;
        const row: MessageRow = { kind: "message", key: message.id, day, item };
        this.#kept.set(message, {
          row,
          day,
          showHeader,
          boundary,
          pinned,
          bookmarked,
          callEnded,
          callDurationLabel,
        });
        rows.push(row);
      }
      previous = message;
    }
    // Only chips still shown are kept, so a long session holds none of the days it left.
    this.#days = days;
    this.#boundaries = boundaries;
    return rows;
  }
}

// Call lifecycle messages the chat service writes into a channel, and how they
// fold into one chip per call.
import type { ChatMessage } from "@client/shared/records";

export type CallEventKind = "started" | "ended" | "declined" | "missed" | "joined" | "left" | "cancelled";
export interface CallEvent {
  kind: CallEventKind;
  media?: "audio" | "video";
  /** The duration written in an "ended" text, as given. */
  duration?: string;
}

export interface DisplayEntry {
  message: ChatMessage;
  callEnded?: boolean;
  callDurationLabel?: string;
}

function plainText(text: string): string {
  return text
    .replace(/<[^>]*>/g, " ")
    .replace(/&nbsp;/g, " ")
    .replace(/&amp;/g, "&")
    .replace(/&lt;/g, "<")
    .replace(/&gt;/g, ">")
    .replace(/\s+/g, " ")
    .trim();
}

const DURATION = "((?:\\d+h\\s*)?(?:\\d+m\\s*)?\\d+s)";
const PATTERNS: Array<[RegExp, (m: RegExpMatchArray) => CallEvent]> = [
  [
    /^started an? (audio|video) call\.?$/i,
    (m) => ({ kind: "started", media: m[1].toLowerCase() as "audio" | "video" }),
  ],
  [
    new RegExp(`^call ended(?:[.\\s]*(?:·|-|after)\\s*${DURATION})?\\.?$`, "i"),
    (m) => ({ kind: "ended", duration: m[1]?.replace(/\s+/g, " ").trim() }),
  ],
  [/^(?:declined the call|call declined)\.?$/i, () => ({ kind: "declined" })],
  [/^(?:call missed|missed the call)\.?$/i, () => ({ kind: "missed" })],
  [/^(?:joined the call|call joined)\.?$/i, () => ({ kind: "joined" })],
  [/^(?:left the call|call left)\.?$/i, () => ({ kind: "left" })],
  [/^(?:cancell?ed the call|call cancell?ed)\.?$/i, () => ({ kind: "cancelled" })],
];

export function classifyCallEvent(text: string): CallEvent | null {
  const plain = plainText(text);
  for (const [pattern, build] of PATTERNS) {
    const match = plain.match(pattern);
    if (match) {
      const event = build(match);
      if (event.duration === undefined) delete event.duration;
      return event;
    }
  }
  return null;
}

/** Whole seconds as "1h 2m 5s", "1m 5s" or "5s"; under one second gives none. */
export function formatCallDuration(ms: number): string | undefined {
  const total = Math.floor(ms / 1000);
  if (total < 1) return undefined;
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = total % 60;
  if (hours > 0) return `${hours}h ${minutes}m ${seconds}s`;
  if (minutes > 0) return `${minutes}m ${seconds}s`;
  return `${seconds}s`;
}

let clock: Intl.DateTimeFormat | undefined;

/** The local time of day as the message headers write it (two-digit hour and minute). */
function timeOfDay(ms: number): string {
  clock ??= new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit" });
  return clock.format(ms);
}

/**
 * What a call chip reads, as title, time and outcome: the kind, when it started (a lone end: when
 * it ended) and how long it took, "Video call · 14:02 · 1m 51s"; without a duration, whether it is
 * over.
 */
export function callChipParts(
  event: CallEvent,
  at: number,
  entry: { callEnded?: boolean; callDurationLabel?: string },
  formatTime: (ms: number) => string = timeOfDay,
): [title: string, time: string, outcome: string] {
  const isStart = event.kind === "started";
  const title = isStart ? (event.media === "video" ? "Video call" : "Audio call") : "Call";
  const ended = entry.callEnded || !isStart;
  return [title, formatTime(at), entry.callDurationLabel || (ended ? "Ended" : "Started")];
}

/** Folds ends, misses and cancellations into the start they close; drops the rest of the lifecycle. */
export function pairCallEvents(messages: readonly ChatMessage[]): DisplayEntry[] {
  const out: DisplayEntry[] = [];
  let open: DisplayEntry | undefined;
  for (const message of messages) {
    const event = message.deleted ? null : classifyCallEvent(message.text);
    if (!event) {
      out.push({ message });
      continue;
    }
    switch (event.kind) {
      case "started": {
        open = { message };
        out.push(open);
        break;
      }
      case "ended": {
        if (open) {
          open.callEnded = true;
          open.callDurationLabel =
            event.duration ?? formatCallDuration(message.timestamp - open.message.timestamp);
          open = undefined;
        } else {
          out.push({ message, callEnded: true, callDurationLabel: event.duration });
        }
        break;
      }
      case "cancelled":
      case "missed": {
        if (open) {
          open.callEnded = true;
          open = undefined;
        }
        break;
      }
      default:
        break;
    }
  }
  return out;
}

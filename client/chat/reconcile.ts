// What a timeline shows against what the service holds for the same stretch of it. After the
// socket was down, edits and deletions of that time never arrived as frames; re-reading the
// loaded messages and comparing them tells which shown messages are out of date.
import { type ChatMessage, mergeReactionOrder, type ReactionSummary } from "@client/shared/records";

/** The corrections of one re-read page: messages to replace and messages to remove. */
export interface TimelineCorrection {
  edits: ChatMessage[];
  deletions: string[];
}

/**
 * The stretch of sequence numbers a page of the service covers completely: every message of
 * the channel in it is on the page (a page of older messages holds every message below its
 * start down to its oldest; a short or last page, everything below its start).
 */
export interface CoveredRange {
  from: number;
  to: number;
}

function sameReactions(a: ReactionSummary[], b: ReactionSummary[]): boolean {
  if (a.length !== b.length) return false;
  const key = (r: ReactionSummary) => `${r.emoji}\u0000${r.count}\u0000${[...r.userIds].sort().join(",")}`;
  const left = a.map(key).sort();
  const right = b.map(key).sort();
  return left.every((entry, i) => entry === right[i]);
}

const json = (value: unknown) => JSON.stringify(value ?? null);

/** Whether two records of one message would show the same (the reactions' order aside). */
export function showsTheSame(shown: ChatMessage, fresh: ChatMessage): boolean {
  return (
    shown.text === fresh.text &&
    shown.edited === fresh.edited &&
    shown.deleted === fresh.deleted &&
    shown.userId === fresh.userId &&
    shown.timestamp === fresh.timestamp &&
    shown.threadCount === fresh.threadCount &&
    shown.isBot === fresh.isBot &&
    shown.botName === fresh.botName &&
    shown.botAvatarUrl === fresh.botAvatarUrl &&
    json(shown.threadParticipantIds) === json(fresh.threadParticipantIds) &&
    sameReactions(shown.reactions, fresh.reactions) &&
    json(shown.attachments) === json(fresh.attachments) &&
    json(shown.blocks) === json(fresh.blocks) &&
    json(shown.pollData) === json(fresh.pollData)
  );
}

/**
 * Compares the shown messages with a page the service gave for the range it covers. A shown
 * message the page lacks, or that the page has as deleted, is removed (as the frame of its
 * deletion would have removed it); one the page has otherwise is replaced by the page's when
 * they differ, keeping the reactions in their shown order. Entries of this client (no
 * sequence number) and messages outside the range stay, and so does a message shown as
 * deleted that the page still has as deleted.
 * Messages on the page that are not shown are no correction: what is newer comes by the
 * catch-up, and older history by paging.
 */
export function correctionsFor(
  shown: Iterable<ChatMessage>,
  page: readonly ChatMessage[],
  range: CoveredRange,
): TimelineCorrection {
  const fresh = new Map(page.map((message) => [message.id, message]));
  const edits: ChatMessage[] = [];
  const deletions: string[] = [];
  for (const message of shown) {
    const seq = message.messageSeq;
    if (typeof seq !== "number" || !(seq > 0) || seq < range.from || seq > range.to) continue;
    const current = fresh.get(message.id);
    if (!current || (current.deleted && !message.deleted)) {
      deletions.push(message.id);
    } else if (!showsTheSame(message, current)) {
      edits.push({ ...current, reactions: mergeReactionOrder(message.reactions, current.reactions) });
    }
  }
  return { edits, deletions };
}

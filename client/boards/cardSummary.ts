// What a card tile shows of the card's details, and how it is kept beside the board's records.
import { shallowEqual } from "@client/core/store";
import type { TaskCardDetails, TaskCardSummary } from "./types";

export const emptySummary: TaskCardSummary = {
  labels: [],
  checklistItems: 0,
  checkedItems: 0,
  comments: 0,
  attachments: 0,
};

/** The summary of a card's whole details, as the board's load would give it. */
export function summaryOf(details: TaskCardDetails): TaskCardSummary {
  const items = details.checklists.flatMap((c) => c.items);
  return {
    labels: details.labels.map(({ id, name, color }) => ({ id, name, color })),
    checklistItems: items.length,
    checkedItems: items.filter((i) => i.checked).length,
    comments: details.comments.length,
    attachments: details.attachments.length,
  };
}

export function sameSummary(a: TaskCardSummary, b: TaskCardSummary): boolean {
  return (
    a.checklistItems === b.checklistItems &&
    a.checkedItems === b.checkedItems &&
    a.comments === b.comments &&
    a.attachments === b.attachments &&
    a.labels.length === b.labels.length &&
    a.labels.every((label, i) => shallowEqual(label, b.labels[i]))
  );
}

/**
 * The summaries after a board's load: those of the board's former cards give way to the
 * received ones; a summary that came back unchanged stays the same object.
 */
export function replaceSummaries(
  held: ReadonlyMap<string, TaskCardSummary>,
  formerCardIds: Iterable<string>,
  received: Record<string, TaskCardSummary> | undefined,
): ReadonlyMap<string, TaskCardSummary> {
  const next = new Map(held);
  for (const id of formerCardIds) next.delete(id);
  for (const [id, summary] of Object.entries(received ?? {})) {
    const before = held.get(id);
    next.set(id, before && sameSummary(before, summary) ? before : summary);
  }
  return next;
}

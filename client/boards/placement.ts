// Where a dropped card or list lands, the board roster and the date display: pure helpers of the board screens.
import { displayName } from "@client/shared/avatar";
import { positionBetween } from "./api";
import type { BoardEntities } from "./entities";

export interface CardPlacement {
  listId: string;
  /** Insertion index in the list's order without the dragged card. */
  index: number;
  position: number;
}

/** The card goes before or after a target card of this board, or to the end of a target list. */
export function cardPlacement(
  e: BoardEntities,
  boardId: string,
  cardId: string,
  targetId: string,
  below: boolean,
): CardPlacement | null {
  const targetCard = targetId !== cardId ? e.cards.get(targetId) : undefined;
  let listId: string;
  let order: string[];
  let index: number;
  if (targetCard && targetCard.boardId === boardId) {
    listId = targetCard.listId;
    order = (e.cardIdsByList.get(listId) ?? []).filter((id) => id !== cardId);
    const at = order.indexOf(targetId);
    if (at < 0) return null;
    index = below ? at + 1 : at;
  } else if (e.lists.get(targetId)?.boardId === boardId) {
    listId = targetId;
    order = (e.cardIdsByList.get(listId) ?? []).filter((id) => id !== cardId);
    index = order.length;
  } else {
    return null;
  }
  const before = e.cards.get(order[index - 1] ?? "")?.position;
  const after = e.cards.get(order[index] ?? "")?.position;
  return { listId, index, position: positionBetween(before, after) };
}

/** Where the card stands now, as a placement (its index counted without it, as `cardPlacement` does). */
export function currentPlace(
  e: BoardEntities,
  card: { id: string; listId: string; position: number },
): CardPlacement {
  const index = (e.cardIdsByList.get(card.listId) ?? []).indexOf(card.id);
  return { listId: card.listId, index: Math.max(0, index), position: card.position };
}

/** Whether the placement puts the card back where it stood in `start` (the drag-start snapshot). */
export function isStartPlace(start: BoardEntities, cardId: string, placement: CardPlacement): boolean {
  const card = start.cards.get(cardId);
  if (!card || card.listId !== placement.listId) return false;
  return (start.cardIdsByList.get(card.listId) ?? []).indexOf(cardId) === placement.index;
}

/**
 * A list dropped on another list takes the index the target has in the full order:
 * dragged right it lands after the target, dragged left before it.
 */
export function listPosition(
  e: BoardEntities,
  boardId: string,
  listId: string,
  targetId: string,
): number | null {
  if (targetId === listId || !e.lists.has(listId)) return null;
  if (e.lists.get(targetId)?.boardId !== boardId) return null;
  const full = e.listIdsByBoard.get(boardId) ?? [];
  const index = full.indexOf(targetId);
  const without = full.filter((id) => id !== listId);
  return positionBetween(
    e.lists.get(without[index - 1] ?? "")?.position,
    e.lists.get(without[index] ?? "")?.position,
  );
}

/** The address that opens a card: the tasks view with its board and the card's dialog. */
export function cardLink(origin: string, boardId: string, cardId: string): string {
  const search = new URLSearchParams({ view: "tasks", boardId, cardId });
  return `${origin}/?${search.toString()}`;
}

export interface RosterPerson {
  id: string;
  email: string;
  firstName: string;
  lastName: string;
}

export function initials(person: RosterPerson): string {
  const first = person.firstName.trim()[0] ?? person.email[0] ?? "";
  const last = person.lastName.trim()[0] ?? "";
  return (first + last).toUpperCase();
}

/** The workspace members plus the current user, by display name. */
export function boardRoster(members: readonly RosterPerson[], me: RosterPerson | null): RosterPerson[] {
  const people = [...members];
  if (me && !people.some((p) => p.id === me.id)) people.push(me);
  return people.sort((a, b) => displayName(a, "address").localeCompare(displayName(b, "address")));
}

/** Abbreviated month and day, with the year when it is not this year; nothing for an invalid date. */
export function formatBoardDate(timestamp: number, now = new Date()): string {
  const date = new Date(timestamp);
  if (Number.isNaN(date.getTime())) return "";
  const options: Intl.DateTimeFormatOptions = { month: "short", day: "numeric" };
  if (date.getFullYear() !== now.getFullYear()) options.year = "numeric";
  return date.toLocaleDateString(undefined, options);
}

/** Overdue once the end of the due date's local day lies before now. */
export function isOverdue(dueDate: number, now = Date.now()): boolean {
  const end = new Date(dueDate);
  end.setHours(23, 59, 59, 999);
  return end.getTime() < now;
}

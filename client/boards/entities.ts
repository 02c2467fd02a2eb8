// The board entities and the pure merge rules that loads, changes and events share.
import { shallowEqual } from "@client/core/store";
import type { CardPatch, TaskBoard, TaskCard, TaskList } from "./types";

export interface BoardEntities {
  boards: ReadonlyMap<string, TaskBoard>;
  boardOrder: readonly string[];
  lists: ReadonlyMap<string, TaskList>;
  cards: ReadonlyMap<string, TaskCard>;
  listIdsByBoard: ReadonlyMap<string, readonly string[]>;
  cardIdsByList: ReadonlyMap<string, readonly string[]>;
}

/** A copy of exactly the six entity fields. */
export type EntitySnapshot = BoardEntities;

export const emptyEntities: BoardEntities = {
  boards: new Map(),
  boardOrder: [],
  lists: new Map(),
  cards: new Map(),
  listIdsByBoard: new Map(),
  cardIdsByList: new Map(),
};

function compareIds(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

function byPosition(records: ReadonlyMap<string, { position: number }>) {
  return (a: string, b: string) => {
    const pa = records.get(a)?.position ?? 0;
    const pb = records.get(b)?.position ?? 0;
    return pa - pb || compareIds(a, b);
  };
}

function sortedBoardOrder(boards: ReadonlyMap<string, TaskBoard>): string[] {
  return [...boards.values()]
    .sort((a, b) => a.createdAt - b.createdAt || compareIds(a.id, b.id))
    .map((b) => b.id);
}

export function upsertBoard(e: BoardEntities, board: TaskBoard): BoardEntities {
  const boards = new Map(e.boards).set(board.id, board);
  return { ...e, boards, boardOrder: sortedBoardOrder(boards) };
}

export function removeBoard(e: BoardEntities, boardId: string): BoardEntities {
  const boards = new Map(e.boards);
  boards.delete(boardId);
  const lists = new Map(e.lists);
  const cardIdsByList = new Map(e.cardIdsByList);
  for (const list of e.lists.values())
    if (list.boardId === boardId) {
      lists.delete(list.id);
      cardIdsByList.delete(list.id);
    }
  const cards = new Map(e.cards);
  for (const card of e.cards.values()) if (card.boardId === boardId) cards.delete(card.id);
  const listIdsByBoard = new Map(e.listIdsByBoard);
  listIdsByBoard.delete(boardId);
  return { boards, boardOrder: sortedBoardOrder(boards), lists, cards, listIdsByBoard, cardIdsByList };
}

export function replaceBoards(e: BoardEntities, received: readonly TaskBoard[]): BoardEntities {
  const boards = new Map(received.map((b) => [b.id, b]));
  return { ...e, boards, boardOrder: sortedBoardOrder(boards) };
}

export function replaceBoardContent(
  e: BoardEntities,
  board: TaskBoard,
  receivedLists: readonly TaskList[],
  receivedCards: readonly TaskCard[],
): BoardEntities {
  const lists = new Map(e.lists);
  const cardIdsByList = new Map(e.cardIdsByList);
  for (const list of e.lists.values())
    if (list.boardId === board.id) {
      lists.delete(list.id);
      cardIdsByList.delete(list.id);
    }
  const cards = new Map(e.cards);
  for (const card of e.cards.values()) if (card.boardId === board.id) cards.delete(card.id);
  // A board opened again mostly comes back as it was: records and orders that did not change
  // stay the same objects, so the tiles drawn from them are not drawn again.
  for (const list of receivedLists) lists.set(list.id, same(e.lists.get(list.id), list));
  for (const card of receivedCards) cards.set(card.id, same(e.cards.get(card.id), card));
  const cardOrder = byPosition(cards);
  const byList = new Map<string, string[]>(receivedLists.map((l) => [l.id, []]));
  for (const card of receivedCards) byList.get(card.listId)?.push(card.id);
  for (const [listId, ids] of byList)
    cardIdsByList.set(listId, same(e.cardIdsByList.get(listId), ids.sort(cardOrder)));
  const listIdsByBoard = new Map(e.listIdsByBoard).set(
    board.id,
    same(e.listIdsByBoard.get(board.id), receivedLists.map((l) => l.id).sort(byPosition(lists))),
  );
  return upsertBoard(
    { ...e, lists, cards, listIdsByBoard, cardIdsByList },
    same(e.boards.get(board.id), board),
  );
}

/** The held value when the received one equals it field by field (or item by item), else the received one. */
function same<T>(held: T | undefined, received: T): T {
  return held !== undefined && shallowEqual(held, received) ? held : received;
}

export function upsertList(e: BoardEntities, list: TaskList): BoardEntities {
  const lists = new Map(e.lists).set(list.id, list);
  const current = e.listIdsByBoard.get(list.boardId) ?? [];
  const order = (current.includes(list.id) ? [...current] : [...current, list.id]).sort(byPosition(lists));
  const listIdsByBoard = new Map(e.listIdsByBoard).set(list.boardId, order);
  const cardIdsByList = e.cardIdsByList.has(list.id)
    ? e.cardIdsByList
    : new Map(e.cardIdsByList).set(list.id, []);
  return { ...e, lists, listIdsByBoard, cardIdsByList };
}

export function removeList(e: BoardEntities, listId: string): BoardEntities {
  const list = e.lists.get(listId);
  if (!list) return e;
  const lists = new Map(e.lists);
  lists.delete(listId);
  const cards = new Map(e.cards);
  for (const cardId of e.cardIdsByList.get(listId) ?? []) cards.delete(cardId);
  const cardIdsByList = new Map(e.cardIdsByList);
  cardIdsByList.delete(listId);
  const listIdsByBoard = new Map(e.listIdsByBoard);
  const order = listIdsByBoard.get(list.boardId);
  if (order)
    listIdsByBoard.set(
      list.boardId,
      order.filter((id) => id !== listId),
    );
  return { ...e, lists, cards, cardIdsByList, listIdsByBoard };
}

export function upsertCard(e: BoardEntities, card: TaskCard): BoardEntities {
  const cards = new Map(e.cards).set(card.id, card);
  const cardIdsByList = new Map<string, readonly string[]>();
  for (const [listId, order] of e.cardIdsByList)
    cardIdsByList.set(
      listId,
      listId === card.listId ? order : order.includes(card.id) ? order.filter((id) => id !== card.id) : order,
    );
  const own = cardIdsByList.get(card.listId) ?? [];
  cardIdsByList.set(
    card.listId,
    (own.includes(card.id) ? [...own] : [...own, card.id]).sort(byPosition(cards)),
  );
  return { ...e, cards, cardIdsByList };
}

export function removeCard(e: BoardEntities, cardId: string): BoardEntities {
  const cards = new Map(e.cards);
  cards.delete(cardId);
  const cardIdsByList = new Map<string, readonly string[]>();
  for (const [listId, order] of e.cardIdsByList)
    cardIdsByList.set(listId, order.includes(cardId) ? order.filter((id) => id !== cardId) : order);
  return { ...e, cards, cardIdsByList };
}

/** The card after a local patch: keys present replace, an absent value becomes null. */
export function patchCard(card: TaskCard, patch: CardPatch, now: number): TaskCard {
  const next: TaskCard = { ...card, updatedAt: now };
  if (patch.title !== undefined) next.title = patch.title;
  if ("description" in patch) next.description = patch.description ?? null;
  if ("assigneeId" in patch) next.assigneeId = patch.assigneeId ?? null;
  if ("dueDate" in patch) next.dueDate = patch.dueDate ?? null;
  return next;
}

/** Puts back a board and everything of it that `snapshot` held, leaving other records as they are now. */
export function restoreBoardFrom(e: BoardEntities, snapshot: BoardEntities, boardId: string): BoardEntities {
  const board = snapshot.boards.get(boardId);
  if (!board) return e;
  let next = upsertBoard(e, board);
  for (const listId of snapshot.listIdsByBoard.get(boardId) ?? [])
    next = restoreListFrom(next, snapshot, listId);
  return next;
}

/** Puts back a list and its cards as `snapshot` held them. */
export function restoreListFrom(e: BoardEntities, snapshot: BoardEntities, listId: string): BoardEntities {
  const list = snapshot.lists.get(listId);
  if (!list || !e.boards.has(list.boardId)) return e;
  let next = upsertList(e, list);
  for (const cardId of snapshot.cardIdsByList.get(listId) ?? []) {
    const card = snapshot.cards.get(cardId);
    if (card && !e.cards.has(cardId)) next = upsertCard(next, card);
  }
  return next;
}

/** Puts back one card as `snapshot` held it, when its list still stands. */
export function restoreCardFrom(e: BoardEntities, snapshot: BoardEntities, cardId: string): BoardEntities {
  const card = snapshot.cards.get(cardId);
  if (!card || !e.lists.has(card.listId)) return e;
  return upsertCard(e, card);
}

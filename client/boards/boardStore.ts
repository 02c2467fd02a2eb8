// The board store of a session: optimistic changes, loads and live board events.
import { errorText, isQuorvelApiError } from "@client/core/request";
import type { Store } from "@client/core/store";
import type { BoardEvent } from "@client/realtime";
import { positionBetween, TasksApi } from "./api";
import { emptySummary, replaceSummaries, sameSummary, summaryOf } from "./cardSummary";
import {
  type BoardEntities,
  type EntitySnapshot,
  emptyEntities,
  patchCard,
  removeBoard,
  removeCard,
  removeList,
  replaceBoardContent,
  replaceBoards,
  restoreBoardFrom,
  restoreCardFrom,
  restoreListFrom,
  upsertBoard,
  upsertCard,
  upsertList,
} from "./entities";
import { InOrder } from "./inOrder";
import type {
  CardFields,
  CardPatch,
  TaskBoard,
  TaskCard,
  TaskCardDetails,
  TaskCardSummary,
  TaskList,
} from "./types";

export interface BoardStoreState extends BoardEntities {
  boardsLoaded: boolean;
  boardsLoading: boolean;
  boardsError: string | null;
  boardLoading: boolean;
  boardError: string | null;
  mutationError: string | null;
  currentUserId: string | null;
  /** What each card's tile shows of its details, by card id; beside the entities, not in a snapshot. */
  summaries: ReadonlyMap<string, TaskCardSummary>;
}

type Merge = (e: BoardEntities) => BoardEntities;
type Api = Pick<
  typeof TasksApi,
  | "listBoards"
  | "createBoard"
  | "getBoard"
  | "renameBoard"
  | "deleteBoard"
  | "createList"
  | "updateList"
  | "deleteList"
  | "createCard"
  | "updateCard"
  | "moveCard"
  | "deleteCard"
>;

const FALLBACK_ERROR = "Something went wrong";

// Temporary ids count up for the life of the program, across every store.
let tempCounter = 0;
function tempId(kind: "board" | "list" | "card"): string {
  tempCounter += 1;
  return `temp-${kind}-${tempCounter}`;
}

function is404(error: unknown): boolean {
  return isQuorvelApiError(error) && error.status === 404;
}

function entitiesOf(state: BoardStoreState): BoardEntities {
  const { boards, boardOrder, lists, cards, listIdsByBoard, cardIdsByList } = state;
  return { boards, boardOrder, lists, cards, listIdsByBoard, cardIdsByList };
}

export interface BoardStoreOptions {
  api?: Api;
  now?: () => number;
}

/** The position after the last of the ordered ids (the first position when there are none). */
function positionAfterLast(
  order: readonly string[] | undefined,
  items: ReadonlyMap<string, { position: number }>,
) {
  const lastId = order?.[order.length - 1];
  return positionBetween(lastId === undefined ? undefined : items.get(lastId)?.position, undefined);
}

export class BoardStore implements Store<BoardStoreState> {
  private state: BoardStoreState = {
    ...emptyEntities,
    boardsLoaded: false,
    boardsLoading: false,
    boardsError: null,
    boardLoading: false,
    boardError: null,
    mutationError: null,
    currentUserId: null,
    summaries: new Map(),
  };
  private readonly listeners = new Set<() => void>();
  private readonly api: Api;
  private readonly now: () => number;
  // The open card dialogs, told of "task-card-details-updated" events.
  private readonly cardDetailsListeners = new Set<(event: BoardEvent) => void>();
  // New lists and cards are sent one after another per board and per list: the service puts
  // each after the last one it holds.
  private readonly creations = new InOrder();
  // Who sent each copy of a card that came from someone else's change. Keyed by the record,
  // so a copy from a load (which names nobody) is never blamed on an older event's author.
  private readonly changedByRecord = new WeakMap<TaskCard, string>();

  constructor(options: BoardStoreOptions = {}) {
    this.api = options.api ?? TasksApi;
    this.now = options.now ?? Date.now;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): BoardStoreState => this.state;

  /** The user whose change brought this copy of the card, when it came from someone else. */
  changedBy(card: TaskCard): string | undefined {
    return this.changedByRecord.get(card);
  }

  /** Hears of every change to a card's details made elsewhere; returns the removal. */
  addCardDetailsListener(listener: (event: BoardEvent) => void): () => void {
    this.cardDetailsListeners.add(listener);
    return () => this.cardDetailsListeners.delete(listener);
  }

  private set(patch: Partial<BoardStoreState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  private merge(merge: Merge): void {
    this.set(merge(entitiesOf(this.state)));
  }

  captureEntitiesSnapshot(): EntitySnapshot {
    return entitiesOf(this.state);
  }

  restoreEntitiesSnapshot(snapshot: EntitySnapshot): void {
    this.set({ ...snapshot });
  }

  setCurrentUserId(userId: string | null): void {
    if (this.state.currentUserId !== userId) this.set({ currentUserId: userId });
  }

  clearMutationError(): void {
    this.set({ mutationError: null });
  }

  reset(): void {
    this.set({
      ...emptyEntities,
      boardsLoaded: false,
      boardsLoading: false,
      boardsError: null,
      boardLoading: false,
      boardError: null,
      mutationError: null,
      summaries: new Map(),
    });
  }

  /** What the card's tile shows; a card without details shows none. */
  summary(cardId: string): TaskCardSummary {
    return this.state.summaries.get(cardId) ?? emptySummary;
  }

  /** Takes the tile's summary from the card's details (an answer or an event's whole details). */
  setCardDetails(cardId: string, details: TaskCardDetails): void {
    const summary = summaryOf(details);
    const held = this.state.summaries.get(cardId) ?? emptySummary;
    if (sameSummary(held, summary)) return;
    this.set({ summaries: new Map(this.state.summaries).set(cardId, summary) });
  }

  /**
   * Applies a change at once and sends it. On failure `revert` (or, without one, the
   * snapshot from before) replaces the entities and `mutationError` tells why.
   */
  async runOptimistic(
    apply: Merge,
    request: () => Promise<Merge | undefined>,
    revert?: (current: BoardEntities, before: EntitySnapshot) => BoardEntities,
  ): Promise<boolean> {
    const before = this.captureEntitiesSnapshot();
    this.merge(apply);
    try {
      const followUp = await request();
      if (followUp) this.merge(followUp);
      return true;
    } catch (error) {
      const restored = revert ? revert(entitiesOf(this.state), before) : before;
      this.set({ ...restored, mutationError: errorText(error, FALLBACK_ERROR) });
      return false;
    }
  }

  async loadBoards(): Promise<void> {
    this.set({ boardsLoading: true, boardsError: null });
    try {
      const { boards } = await this.api.listBoards();
      this.set({
        ...replaceBoards(entitiesOf(this.state), boards),
        boardsLoading: false,
        boardsLoaded: true,
      });
    } catch (error) {
      this.set({ boardsLoading: false, boardsError: errorText(error, FALLBACK_ERROR) });
    }
  }

  async loadBoard(boardId: string): Promise<void> {
    this.set({ boardLoading: true, boardError: null });
    try {
      const { board, lists, cards, cardSummaries } = await this.api.getBoard(boardId);
      const former = [...this.state.cards.values()].filter((c) => c.boardId === boardId).map((c) => c.id);
      this.set({
        ...replaceBoardContent(entitiesOf(this.state), board, lists, cards),
        summaries: replaceSummaries(this.state.summaries, former, cardSummaries),
        boardLoading: false,
      });
    } catch (error) {
      if (is404(error)) this.set({ ...removeBoard(entitiesOf(this.state), boardId), boardLoading: false });
      else this.set({ boardLoading: false, boardError: errorText(error, FALLBACK_ERROR) });
    }
  }

  async createBoard(name: string): Promise<TaskBoard | null> {
    const now = this.now();
    const temp: TaskBoard = {
      id: tempId("board"),
      name,
      createdBy: this.state.currentUserId ?? "",
      createdAt: now,
      updatedAt: now,
    };
    let created: TaskBoard | null = null;
    const ok = await this.runOptimistic(
      (e) => upsertBoard(e, temp),
      async () => {
        const { board } = await this.api.createBoard(name);
        created = board;
        return (e) => upsertBoard(removeBoard(e, temp.id), board);
      },
      (e) => removeBoard(e, temp.id),
    );
    return ok ? created : null;
  }

  async renameBoard(boardId: string, name: string): Promise<void> {
    const board = this.state.boards.get(boardId);
    if (!board) return;
    const renamed = { ...board, name, updatedAt: this.now() };
    await this.runOptimistic(
      (e) => upsertBoard(e, renamed),
      async () => {
        const { board: saved } = await this.api.renameBoard(boardId, name);
        return (e) => upsertBoard(e, saved);
      },
      // Only while the board still holds this change: a later one from elsewhere stays.
      (e) => (e.boards.get(boardId) === renamed ? upsertBoard(e, board) : e),
    );
  }

  async deleteBoard(boardId: string): Promise<void> {
    await this.runOptimistic(
      (e) => removeBoard(e, boardId),
      async () => {
        await this.api.deleteBoard(boardId).catch(ignore404);
        return undefined;
      },
      (e, before) => restoreBoardFrom(e, before, boardId),
    );
  }

  async createList(boardId: string, name: string): Promise<boolean> {
    const now = this.now();
    const temp: TaskList = {
      id: tempId("list"),
      boardId,
      name,
      position: positionAfterLast(this.state.listIdsByBoard.get(boardId), this.state.lists),
      createdAt: now,
      updatedAt: now,
    };
    return this.runOptimistic(
      (e) => upsertList(e, temp),
      async () => {
        const { list } = await this.creations.run(`lists:${boardId}`, () =>
          this.api.createList(boardId, name),
        );
        return (e) => upsertList(removeList(e, temp.id), list);
      },
      (e) => removeList(e, temp.id),
    );
  }

  async renameList(listId: string, name: string): Promise<void> {
    const list = this.state.lists.get(listId);
    if (!list) return;
    const renamed = { ...list, name, updatedAt: this.now() };
    await this.runOptimistic(
      (e) => upsertList(e, renamed),
      async () => {
        const { list: saved } = await this.api.updateList(listId, { name });
        return (e) => upsertList(e, saved);
      },
      (e) => (e.lists.get(listId) === renamed ? upsertList(e, list) : e),
    );
  }

  async deleteList(listId: string): Promise<void> {
    if (!this.state.lists.has(listId)) return;
    await this.runOptimistic(
      (e) => removeList(e, listId),
      async () => {
        await this.api.deleteList(listId).catch(ignore404);
        return undefined;
      },
      (e, before) => restoreListFrom(e, before, listId),
    );
  }

  async createCard(listId: string, fields: CardFields): Promise<boolean> {
    const list = this.state.lists.get(listId);
    if (!list) return false;
    const now = this.now();
    const temp: TaskCard = {
      id: tempId("card"),
      boardId: list.boardId,
      listId,
      title: fields.title,
      description: fields.description ?? null,
      assigneeId: fields.assigneeId ?? null,
      dueDate: fields.dueDate ?? null,
      position: positionAfterLast(this.state.cardIdsByList.get(listId), this.state.cards),
      createdBy: this.state.currentUserId ?? "",
      createdAt: now,
      updatedAt: now,
    };
    return this.runOptimistic(
      (e) => upsertCard(e, temp),
      async () => {
        const { card } = await this.creations.run(`cards:${listId}`, () =>
          this.api.createCard(listId, fields),
        );
        return (e) => upsertCard(removeCard(e, temp.id), card);
      },
      (e) => removeCard(e, temp.id),
    );
  }

  /** Answers whether the change was stored; a failed one is undone. */
  async updateCard(cardId: string, patch: CardPatch): Promise<boolean> {
    const card = this.state.cards.get(cardId);
    if (!card) return false;
    const patched = patchCard(card, patch, this.now());
    return this.runOptimistic(
      (e) => upsertCard(e, patched),
      async () => {
        const { card: saved } = await this.api.updateCard(cardId, patch);
        return (e) => upsertCard(e, saved);
      },
      (e) => (e.cards.get(cardId) === patched ? upsertCard(e, card) : e),
    );
  }

  async deleteCard(cardId: string): Promise<void> {
    if (!this.state.cards.has(cardId)) return;
    await this.runOptimistic(
      (e) => removeCard(e, cardId),
      async () => {
        await this.api.deleteCard(cardId).catch(ignore404);
        return undefined;
      },
      (e, before) => restoreCardFrom(e, before, cardId),
    );
  }

  /** After a drag: the store already shows the drop; a failure puts the list back as it was at drag start. */
  async moveList(listId: string, position: number, snapshot?: EntitySnapshot): Promise<void> {
    const list = this.state.lists.get(listId);
    if (!list) return;
    const restorePoint = snapshot ?? this.captureEntitiesSnapshot();
    const moved = { ...list, position, updatedAt: this.now() };
    this.merge((e) => upsertList(e, moved));
    try {
      const { list: saved } = await this.api.updateList(listId, { position });
      this.merge((e) => upsertList(e, saved));
    } catch (error) {
      this.failMove(error, list.boardId, (e) => {
        const before = restorePoint.lists.get(listId);
        return before && e.lists.get(listId) === moved ? upsertList(e, before) : e;
      });
    }
  }

  async moveCard(cardId: string, listId: string, position: number, snapshot?: EntitySnapshot): Promise<void> {
    const card = this.state.cards.get(cardId);
    if (!card) return;
    const restorePoint = snapshot ?? this.captureEntitiesSnapshot();
    const moved = { ...card, listId, position, updatedAt: this.now() };
    this.merge((e) => upsertCard(e, moved));
    try {
      const { card: saved } = await this.api.moveCard(cardId, listId, position);
      this.merge((e) => upsertCard(e, saved));
    } catch (error) {
      this.failMove(error, card.boardId, (e) =>
        e.cards.get(cardId) === moved ? restoreCardFrom(e, restorePoint, cardId) : e,
      );
    }
  }

  private failMove(error: unknown, boardId: string, revert: Merge): void {
    this.set({ ...revert(entitiesOf(this.state)), mutationError: errorText(error, FALLBACK_ERROR) });
    if (is404(error)) void this.loadBoard(boardId);
  }

  /** Shows a card in another place during a drag, without a request. */
  moveCardLocal(cardId: string, listId: string, position: number): void {
    const card = this.state.cards.get(cardId);
    if (!card || (card.listId === listId && card.position === position)) return;
    this.merge((e) => upsertCard(e, { ...card, listId, position }));
  }

  applyServerEvent(event: BoardEvent): void {
    // Whole details are the service's own record whoever changed them, so the tile follows
    // them even for the current user's changes (made in another window, say).
    if (event.type === "task-card-details-updated" && typeof event.cardId === "string" && event.details)
      this.setCardDetails(event.cardId, event.details as TaskCardDetails);
    if (event.actorId && event.actorId === this.state.currentUserId) return;
    switch (event.type) {
      case "task-board-created":
      case "task-board-updated":
        if (event.board) this.merge((e) => upsertBoard(e, event.board as TaskBoard));
        return;
      case "task-board-deleted":
        if (typeof event.boardId === "string") this.merge((e) => removeBoard(e, event.boardId as string));
        return;
      case "task-list-created":
      case "task-list-updated":
        if (event.list) this.merge((e) => upsertList(e, event.list as TaskList));
        return;
      case "task-list-deleted":
        if (typeof event.listId === "string") this.merge((e) => removeList(e, event.listId as string));
        return;
      case "task-card-created":
      case "task-card-updated":
      case "task-card-moved":
        if (event.card) {
          const card = event.card as TaskCard;
          if (event.actorId) this.changedByRecord.set(card, event.actorId);
          // Cards of a board that is not loaded wait for its load.
          this.merge((e) => (e.lists.has(card.listId) ? upsertCard(e, card) : removeCard(e, card.id)));
        }
        return;
      case "task-card-deleted":
        if (typeof event.cardId === "string") this.merge((e) => removeCard(e, event.cardId as string));
        return;
      case "task-card-details-updated":
        for (const listener of [...this.cardDetailsListeners]) listener(event);
        return;
      default:
        return;
    }
  }
}

function ignore404(error: unknown): void {
  if (!is404(error)) throw error;
}

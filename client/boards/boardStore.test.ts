import { QuorvelApiError } from "@client/core/request";
import { afterEach, describe, expect, it, vi } from "vitest";
import { positionBetween, tasksRequest } from "./api";
import { BoardStore } from "./boardStore";
import type { BoardEntities } from "./entities";
import { cardPlacement, isOverdue, isStartPlace, listPosition } from "./placement";
import type { TaskBoard, TaskCard, TaskList } from "./types";

const board = (id: string, createdAt = 1): TaskBoard => ({
  id,
  name: id,
  createdBy: "u1",
  createdAt,
  updatedAt: 1,
});
const list = (id: string, position: number, boardId = "b1"): TaskList => ({
  id,
  boardId,
  name: id,
  position,
  createdAt: 1,
  updatedAt: 1,
});
const card = (id: string, listId: string, position: number, boardId = "b1"): TaskCard => ({
  id,
  boardId,
  listId,
  title: id,
  description: null,
  assigneeId: null,
  dueDate: null,
  position,
  createdBy: "u1",
  createdAt: 1,
  updatedAt: 1,
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// A store holding board b1 with lists l1 (a, b, c) and l2 (empty).
function loadedStore(api: Record<string, unknown> = {}) {
  const full = {
    getBoard: vi.fn(async () => ({
      board: board("b1"),
      lists: [list("l2", 2048), list("l1", 1024)],
      cards: [card("c", "l1", 3072), card("a", "l1", 1024), card("b", "l1", 2048)],
    })),
    ...api,
  };
  const store = new BoardStore({ api: full as never, now: () => 99 });
  store.setCurrentUserId("me");
  return { store, api: full };
}

function orders(e: BoardEntities) {
  return Object.fromEntries([...e.cardIdsByList].map(([listId, ids]) => [listId, ids.join(",")]));
}

// Every card id in exactly the order of its own list, each order sorted by position then id.
function expectInvariants(e: BoardEntities) {
  const seen = new Map<string, string>();
  for (const [listId, ids] of e.cardIdsByList) {
    for (const id of ids) {
      expect(seen.has(id), `${id} in two lists`).toBe(false);
      seen.set(id, listId);
      expect(e.cards.get(id)?.listId).toBe(listId);
    }
    const sorted = [...ids].sort((x, y) => {
      const d = (e.cards.get(x)?.position ?? 0) - (e.cards.get(y)?.position ?? 0);
      return d || (x < y ? -1 : x > y ? 1 : 0);
    });
    expect(ids).toEqual(sorted);
  }
  expect(seen.size).toBe(e.cards.size);
  for (const listId of e.lists.keys()) expect(e.cardIdsByList.has(listId)).toBe(true);
}

describe("merge rules through loads and events", () => {
  it("orders lists and cards by position, ties by id in code units, and keeps the invariants", async () => {
    const { store } = loadedStore();
    await store.loadBoard("b1");
    const events = [
      { type: "task-card-created", card: card("B", "l2", 5) },
      { type: "task-card-created", card: card("a2", "l2", 5) },
      { type: "task-card-moved", card: card("a", "l2", 5) },
      { type: "task-card-updated", card: card("c", "l1", 1) },
      { type: "task-list-created", list: list("l0", 10) },
      { type: "task-card-deleted", cardId: "b" },
      { type: "task-something-new", card: card("x", "l1", 1) },
    ];
    for (const event of events) {
      store.applyServerEvent({ ...event, actorId: "other" });
      expectInvariants(store.getSnapshot());
    }
    const state = store.getSnapshot();
    // "B" < "a" < "a2" by code units.
    expect(orders(state)).toEqual({ l0: "", l1: "c", l2: "B,a,a2" });
    expect(state.listIdsByBoard.get("b1")).toEqual(["l0", "l1", "l2"]);
  });

  it("ignores the current user's own events and drops a removed list's or board's records", async () => {
    const { store } = loadedStore();
    await store.loadBoard("b1");
    store.applyServerEvent({ type: "task-card-deleted", cardId: "a", actorId: "me" });
    expect(store.getSnapshot().cards.has("a")).toBe(true);
    store.applyServerEvent({ type: "task-list-deleted", listId: "l1", actorId: "other" });
    expect([...store.getSnapshot().cards.keys()]).toEqual([]);
    expect(store.getSnapshot().listIdsByBoard.get("b1")).toEqual(["l2"]);
    store.applyServerEvent({ type: "task-board-deleted", boardId: "b1" });
    const state = store.getSnapshot();
    expect([
      state.boards.size,
      state.lists.size,
      state.listIdsByBoard.size,
      state.cardIdsByList.size,
    ]).toEqual([0, 0, 0, 0]);
  });

  it("names who sent a card's copy, and nobody for a copy from a load", async () => {
    const { store } = loadedStore();
    await store.loadBoard("b1");
    const cardOf = (id: string) => store.getSnapshot().cards.get(id) as TaskCard;
    expect(store.changedBy(cardOf("a"))).toBeUndefined();
    store.applyServerEvent({
      type: "task-card-updated",
      card: { ...card("a", "l1", 1024), title: "x" },
      actorId: "dana",
    });
    expect(store.changedBy(cardOf("a"))).toBe("dana");
    // A renumbering names nobody.
    store.applyServerEvent({ type: "task-card-updated", card: card("b", "l1", 2000) });
    expect(store.changedBy(cardOf("b"))).toBeUndefined();
    await store.loadBoard("b1");
    expect(store.changedBy(cardOf("a"))).toBeUndefined();
  });

  it("hands details events to the card details listeners without touching the entities", () => {
    const onCardDetails = vi.fn();
    const store = new BoardStore();
    store.addCardDetailsListener(onCardDetails);
    const before = store.getSnapshot();
    store.applyServerEvent({ type: "task-card-details-updated", cardId: "a" });
    expect(onCardDetails).toHaveBeenCalledWith({ type: "task-card-details-updated", cardId: "a" });
    expect(store.getSnapshot()).toBe(before);
  });
});

describe("a board loaded again", () => {
  const summary = (comments: number) => ({
    labels: [{ id: "x", name: "Bug", color: "#f87168" }],
    checklistItems: 2,
    checkedItems: 1,
    comments,
    attachments: 0,
  });

  it("keeps the records, orders and summaries that came back unchanged, and replaces the rest", async () => {
    let answer = {
      board: board("b1"),
      lists: [list("l1", 1024), list("l2", 2048)],
      cards: [card("a", "l1", 1024), card("b", "l1", 2048), card("c", "l2", 1024)],
      cardSummaries: { a: summary(1), b: summary(2) } as Record<string, ReturnType<typeof summary>>,
    };
    const store = new BoardStore({ api: { getBoard: async () => structuredClone(answer) } as never });
    await store.loadBoard("b1");
    const first = store.getSnapshot();
    await store.loadBoard("b1");
    const again = store.getSnapshot();
    expect(again.cards.get("a")).toBe(first.cards.get("a"));
    expect(again.lists.get("l2")).toBe(first.lists.get("l2"));
    expect(again.boards.get("b1")).toBe(first.boards.get("b1"));
    expect(again.cardIdsByList.get("l1")).toBe(first.cardIdsByList.get("l1"));
    expect(again.listIdsByBoard.get("b1")).toBe(first.listIdsByBoard.get("b1"));
    expect(again.summaries.get("a")).toBe(first.summaries.get("a"));

    // A changed card, a moved card and a changed summary are new; the one summary dropped is gone.
    answer = {
      ...answer,
      cards: [{ ...card("a", "l1", 1024), title: "renamed" }, card("b", "l2", 2048), card("c", "l2", 1024)],
      cardSummaries: { a: summary(5) },
    };
    await store.loadBoard("b1");
    const third = store.getSnapshot();
    expect(third.cards.get("a")?.title).toBe("renamed");
    expect(third.cards.get("c")).toBe(first.cards.get("c"));
    expect(third.cardIdsByList.get("l1")).toEqual(["a"]);
    expect(third.cardIdsByList.get("l2")).toEqual(["c", "b"]);
    expect(store.summary("a").comments).toBe(5);
    expect(third.summaries.has("b")).toBe(false);
    expect(store.summary("b")).toMatchObject({ labels: [], comments: 0 });
  });

  it("takes a tile's summary from any details event, the current user's too, and empties it on reset", () => {
    const store = new BoardStore();
    store.setCurrentUserId("me");
    const details = {
      labels: [
        {
          id: "x",
          boardId: "b1",
          name: "Bug",
          color: "#f87168",
          createdBy: "me",
          createdAt: 1,
          updatedAt: 1,
        },
      ],
      availableLabels: [],
      checklists: [],
      attachments: [],
      comments: [],
      activities: [],
    };
    store.applyServerEvent({ type: "task-card-details-updated", actorId: "me", cardId: "a", details });
    expect(store.summary("a").labels).toEqual([{ id: "x", name: "Bug", color: "#f87168" }]);
    const held = store.getSnapshot();
    store.applyServerEvent({ type: "task-card-details-updated", actorId: "you", cardId: "a", details });
    expect(store.getSnapshot()).toBe(held);
    store.reset();
    expect(store.getSnapshot().summaries.size).toBe(0);
  });
});

describe("optimistic changes", () => {
  it("a failed create removes only its temporary record, even with others arriving meanwhile", async () => {
    const answer = deferred<never>();
    const { store } = loadedStore({
      createCard: vi.fn(() => answer.promise),
      createBoard: vi.fn(async () => {
        throw new QuorvelApiError("No boards today", 500);
      }),
    });
    await store.loadBoard("b1");
    const creating = store.createCard("l1", { title: "new" });
    const temp = store.getSnapshot().cardIdsByList.get("l1")?.at(-1) ?? "";
    expect(temp).toMatch(/^temp-card-\d+$/);
    expect(store.getSnapshot().cards.get(temp)?.position).toBe(4096);
    store.applyServerEvent({ type: "task-card-created", card: card("d", "l1", 5000), actorId: "other" });
    answer.reject(new QuorvelApiError("Card title is required", 400));
    expect(await creating).toBe(false);
    expect(orders(store.getSnapshot()).l1).toBe("a,b,c,d");
    expect(store.getSnapshot().mutationError).toBe("Card title is required");

    expect(await store.createBoard("Plans")).toBeNull();
    expect([...store.getSnapshot().boards.keys()]).toEqual(["b1"]);
    expect(store.getSnapshot().mutationError).toBe("No boards today");
  });

  it("cards typed quickly show at once in order and are sent one after another", async () => {
    const answers = [
      deferred<{ card: TaskCard }>(),
      deferred<{ card: TaskCard }>(),
      deferred<{ card: TaskCard }>(),
    ];
    const createCard = vi.fn((_l: string, _f: object) => answers[createCard.mock.calls.length - 1]?.promise);
    const { store } = loadedStore({ createCard });
    await store.loadBoard("b1");
    const titles = () =>
      (store.getSnapshot().cardIdsByList.get("l1") ?? []).map(
        (id) => store.getSnapshot().cards.get(id)?.title,
      );
    const creating = ["One", "Two", "Three"].map((title) => store.createCard("l1", { title }));
    expect(titles()).toEqual(["a", "b", "c", "One", "Two", "Three"]);
    await Promise.resolve();
    expect(createCard.mock.calls.map((call) => call[1])).toEqual([{ title: "One" }]);
    answers[0]?.resolve({ card: { ...card("one", "l1", 4096), title: "One" } });
    await vi.waitFor(() => expect(createCard).toHaveBeenCalledTimes(2));
    answers[1]?.resolve({ card: { ...card("two", "l1", 5120), title: "Two" } });
    await vi.waitFor(() => expect(createCard).toHaveBeenCalledTimes(3));
    expect(createCard.mock.calls.map((call) => call[1])).toEqual([
      { title: "One" },
      { title: "Two" },
      { title: "Three" },
    ]);
    answers[2]?.reject(new QuorvelApiError("Boards are resting", 503));
    expect(await Promise.all(creating)).toEqual([true, true, false]);
    expect(titles()).toEqual(["a", "b", "c", "One", "Two"]);
    expect(store.getSnapshot().mutationError).toBe("Boards are resting");
  });

  it("a failed update reverts only its own record: another user's change made meanwhile stays", async () => {
    const answer = deferred<never>();
    const { store } = loadedStore({ updateCard: vi.fn(() => answer.promise) });
    await store.loadBoard("b1");
    const updating = store.updateCard("a", { title: "renamed", dueDate: undefined });
    expect(store.getSnapshot().cards.get("a")).toMatchObject({
      title: "renamed",
      dueDate: null,
      updatedAt: 99,
    });
    store.applyServerEvent({
      type: "task-card-updated",
      card: { ...card("b", "l1", 2048), title: "theirs" },
    });
    answer.reject(new Error(""));
    await updating;
    const state = store.getSnapshot();
    expect(state.cards.get("a")?.title).toBe("a");
    expect(state.cards.get("b")?.title).toBe("theirs");
    expect(state.mutationError).toBe("Something went wrong");
  });

  it("runOptimistic without a revert restores the snapshot from before", async () => {
    const { store } = loadedStore();
    await store.loadBoard("b1");
    const ok = await store.runOptimistic(
      (e) => ({ ...e, boardOrder: [] }),
      async () => {
        throw new Error("refused");
      },
    );
    expect(ok).toBe(false);
    expect(store.getSnapshot().boardOrder).toEqual(["b1"]);
  });

  it.each([
    ["deleteCard", (s: BoardStore) => s.deleteCard("a")],
    ["deleteList", (s: BoardStore) => s.deleteList("l1")],
    ["deleteBoard", (s: BoardStore) => s.deleteBoard("b1")],
  ])("%s counts a 404 as done; another failure puts the records back", async (name, run) => {
    const fail404 = vi.fn(async () => {
      throw new QuorvelApiError("Not found", 404);
    });
    const { store } = loadedStore({ [name]: fail404 });
    await store.loadBoard("b1");
    await run(store);
    expect(store.getSnapshot().mutationError).toBeNull();
    expect(store.getSnapshot().cards.has("a")).toBe(false);

    const { store: other } = loadedStore({
      [name]: vi.fn(async () => {
        throw new QuorvelApiError("Busy", 503);
      }),
    });
    await other.loadBoard("b1");
    await run(other);
    expect(orders(other.getSnapshot()).l1).toBe("a,b,c");
    expect(other.getSnapshot().mutationError).toBe("Busy");
  });

  it("a card move that fails with 404 restores the place before the drag and reloads the board", async () => {
    const { store, api } = loadedStore({
      moveCard: vi.fn(async () => {
        throw new QuorvelApiError("Card not found", 404);
      }),
    });
    await store.loadBoard("b1");
    const snapshot = store.captureEntitiesSnapshot();
    store.moveCardLocal("a", "l2", 1024);
    await store.moveCard("a", "l2", 1024, snapshot);
    expect(orders(store.getSnapshot()).l1).toBe("a,b,c");
    expect(store.getSnapshot().mutationError).toBe("Card not found");
    await vi.waitFor(() => expect(api.getBoard).toHaveBeenCalledTimes(2));
  });

  it("a board that the service no longer has disappears without an error", async () => {
    const { store } = loadedStore();
    await store.loadBoard("b1");
    const gone = new BoardStore({
      api: {
        getBoard: async () => {
          throw new QuorvelApiError("Board not found", 404);
        },
      } as never,
    });
    gone.restoreEntitiesSnapshot(store.captureEntitiesSnapshot());
    await gone.loadBoard("b1");
    expect(gone.getSnapshot()).toMatchObject({ boardError: null, boardLoading: false });
    expect(gone.getSnapshot().boards.size).toBe(0);
  });

  it("temporary ids count up per kind of record", async () => {
    const never = () => new Promise<never>(() => {});
    const store = new BoardStore({ api: { createBoard: never, createList: never } as never });
    void store.createBoard("one");
    void store.createBoard("two");
    const ids = store.getSnapshot().boardOrder;
    expect(ids).toHaveLength(2);
    const [first, second] = ids.map((id) => Number(id.replace(/^temp-board-/, "")));
    expect(ids.every((id) => /^temp-board-\d+$/.test(id))).toBe(true);
    expect(second).toBe((first ?? 0) + 1);
    void store.createList(ids[0] ?? "", "List");
    expect(store.getSnapshot().listIdsByBoard.get(ids[0] ?? "")?.[0]).toMatch(/^temp-list-\d+$/);
    expect([...store.getSnapshot().lists.values()][0]?.position).toBe(1024);
  });
});

describe("tasksRequest", () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    [204, null, undefined, null],
    [200, '{"boards":[]}', { boards: [] }, null],
    [400, '{"error":"Board name is required"}', undefined, "Board name is required"],
    [502, "<html>gateway</html>", undefined, "Request failed (502)"],
  ])("status %i", async (status, body, result, error) => {
    const fetchMock = vi.fn(async () => new Response(body, { status }));
    vi.stubGlobal("fetch", fetchMock);
    // The request carries the session's token.
    localStorage.setItem("token", "tok");
    const run = tasksRequest("/task-boards", "POST", { name: "x" });
    if (error) {
      await expect(run).rejects.toMatchObject({ message: error, status });
    } else {
      expect(await run).toEqual(result);
    }
    const [, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit];
    expect(init.headers).toMatchObject({ Authorization: "Bearer tok", "Content-Type": "application/json" });
  });
});

describe("positions and placement", () => {
  it.each([
    [1024, 2048, 1536],
    [1024, undefined, 2048],
    [undefined, 1024, 512],
    [undefined, undefined, 1024],
  ])("positionBetween(%s, %s) = %s", (before, after, expected) => {
    expect(positionBetween(before, after)).toBe(expected);
  });

  async function entities() {
    const { store } = loadedStore();
    await store.loadBoard("b1");
    return store.getSnapshot();
  }

  it.each([
    ["below the middle card", "a", "b", true, { listId: "l1", index: 1, position: 2560 }],
    ["above the first card", "c", "a", false, { listId: "l1", index: 0, position: 512 }],
    ["onto an empty list", "a", "l2", false, { listId: "l2", index: 0, position: 1024 }],
    ["onto its own list", "a", "l1", false, { listId: "l1", index: 2, position: 4096 }],
    ["onto another board's list", "a", "elsewhere", false, null],
  ])("a card dropped %s", async (_, cardId, target, below, expected) => {
    const e = await entities();
    const placement = cardPlacement(e, "b1", cardId, target, below);
    expect(placement).toEqual(expected);
  });

  it("dropping a card where it started is recognised, so nothing is sent", async () => {
    const e = await entities();
    const back = cardPlacement(e, "b1", "b", "a", true);
    expect(back).not.toBeNull();
    expect(isStartPlace(e, "b", back as never)).toBe(true);
    expect(isStartPlace(e, "b", cardPlacement(e, "b1", "b", "c", true) as never)).toBe(false);
  });

  it.each([
    ["to the first place", "l2", "l1", 512],
    ["to the right, after the target", "l1", "l2", 3072],
    ["onto itself", "l1", "l1", null],
  ])("a list moved %s", async (_, listId, target, expected) => {
    expect(listPosition(await entities(), "b1", listId, target)).toBe(expected);
  });

  it("a due date of today is not overdue, one of yesterday is", () => {
    const now = new Date(2026, 5, 10, 15, 0).getTime();
    expect(isOverdue(new Date(2026, 5, 10, 0, 0).getTime(), now)).toBe(false);
    expect(isOverdue(new Date(2026, 5, 9, 23, 0).getTime(), now)).toBe(true);
  });
});

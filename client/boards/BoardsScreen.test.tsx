import { QuorvelApiError } from "@client/core/request";
import { RealtimeProvider } from "@client/realtime";
import { testRealtime } from "@client/realtime/testing";
import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import BoardsScreen from "./BoardsScreen";
import { BoardStore } from "./boardStore";
import type { TaskBoard, TaskCard } from "./types";

const me = { id: "me", email: "me@x.test", firstName: "Ada", lastName: "Lovelace" };
const board: TaskBoard = { id: "b1", name: "Plans", createdBy: "me", createdAt: 1, updatedAt: 1 };
const card = (id: string, assigneeId: string | null): TaskCard => ({
  id,
  boardId: "b1",
  listId: "l1",
  title: id,
  description: null,
  assigneeId,
  dueDate: null,
  position: 1024,
  createdBy: "me",
  createdAt: 1,
  updatedAt: 1,
});

function setup(
  api: Record<string, unknown>,
  boardId: string | null = null,
  link: { cardId: string; onOpenedCard(): void } | null = null,
) {
  const store = new BoardStore({ api: api as never });
  const onSelectBoard = vi.fn();
  render(
    <RealtimeProvider value={testRealtime().realtime}>
      <BoardsScreen
        token="t"
        currentUserId="me"
        currentUser={me}
        members={[]}
        boardId={boardId}
        onSelectBoard={onSelectBoard}
        cardId={link?.cardId}
        onOpenedCard={link?.onOpenedCard}
        store={store}
      />
    </RealtimeProvider>,
  );
  return { store, onSelectBoard };
}

describe("board gallery", () => {
  it("checks the name, keeps the dialog open on failure and selects the created board", async () => {
    const createBoard = vi
      .fn()
      .mockRejectedValueOnce(new QuorvelApiError("Plan limit reached", 403))
      .mockResolvedValueOnce({ board });
    const { onSelectBoard } = setup({ listBoards: async () => ({ boards: [] }), createBoard });
    await screen.findByText("No boards yet");
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Create board" }));
    const dialog = await screen.findByRole("dialog", { name: "Create board" });
    const field = screen.getByPlaceholderText("Board name");
    await user.type(field, "   ");
    await user.click(screen.getAllByRole("button", { name: "Create board" }).at(-1) as HTMLElement);
    expect(screen.getByText("Board name is required")).toBeTruthy();
    await user.clear(field);
    await user.type(field, "x".repeat(121));
    await user.click(screen.getAllByRole("button", { name: "Create board" }).at(-1) as HTMLElement);
    expect(screen.getByText("Board name is too long")).toBeTruthy();
    expect(createBoard).not.toHaveBeenCalled();

    await user.clear(field);
    await user.type(field, "  Plans ");
    await user.click(screen.getAllByRole("button", { name: "Create board" }).at(-1) as HTMLElement);
    await screen.findByText("Plan limit reached");
    expect(dialog.isConnected).toBe(true);
    await user.click(screen.getAllByRole("button", { name: "Create board" }).at(-1) as HTMLElement);
    await waitFor(() => expect(onSelectBoard).toHaveBeenCalledWith("b1"));
    expect(createBoard).toHaveBeenLastCalledWith("Plans");
  });

  it("shows the load error with Retry", async () => {
    const listBoards = vi
      .fn()
      .mockRejectedValueOnce(new Error("offline"))
      .mockResolvedValue({ boards: [board] });
    setup({ listBoards });
    await userEvent.click(await screen.findByRole("button", { name: "Retry" }));
    await screen.findByRole("button", { name: /Plans/ });
  });
});

describe("board view", () => {
  it("resolves assignees through the roster and marks former members", async () => {
    setup(
      {
        listBoards: async () => ({ boards: [board] }),
        getBoard: async () => ({
          board,
          lists: [{ id: "l1", boardId: "b1", name: "To do", position: 1024, createdAt: 1, updatedAt: 1 }],
          cards: [card("mine", "me"), card("gone", "left-user")],
        }),
      },
      "b1",
    );
    expect((await screen.findByTitle("Ada Lovelace")).textContent).toBe("AL");
    expect(screen.getByTitle("Former member").textContent).toBe("?");
  });

  it("adds cards typed quickly in order and puts a refused title back, even after the form closed", async () => {
    const answers: Array<{ resolve(v: unknown): void; reject(e: unknown): void }> = [];
    const createCard = vi.fn((_l: string, fields: { title: string }) =>
      new Promise((resolve, reject) => answers.push({ resolve, reject })).then(() => ({
        card: {
          ...card(fields.title.toLowerCase(), null),
          title: fields.title,
          position: 1024 * (answers.length + 1),
        },
      })),
    );
    setup(
      {
        listBoards: async () => ({ boards: [board] }),
        getBoard: async () => ({
          board,
          lists: [{ id: "l1", boardId: "b1", name: "To do", position: 1024, createdAt: 1, updatedAt: 1 }],
          cards: [],
        }),
        createCard,
      },
      "b1",
    );
    const user = userEvent.setup();
    await user.click(await screen.findByRole("button", { name: "Add a card" }));
    const field = screen.getByPlaceholderText("Card title") as HTMLTextAreaElement;
    await user.type(field, "One{Enter}Two{Enter}");
    expect(field.value).toBe("");
    expect(screen.getByRole("button", { name: "Add card" })).toHaveProperty("disabled", true);
    const tiles = () => [...document.querySelectorAll("[data-card-id]")].map((tile) => tile.textContent);
    expect(tiles()).toEqual(["One", "Two"]);
    // The second waits for the first.
    expect(createCard).toHaveBeenCalledTimes(1);
    answers[0]?.resolve(undefined);
    await waitFor(() => expect(createCard).toHaveBeenCalledTimes(2));
    await user.type(field, "Three");
    answers[1]?.reject(new QuorvelApiError("Boards are resting", 503));
    await waitFor(() => expect(field.value).toBe("Three\nTwo"));
    expect(tiles()).toEqual(["One"]);
    expect(screen.getByRole("alert").textContent).toContain("Boards are resting");

    // A title refused after the form was closed opens it again with the title.
    await user.clear(field);
    await user.type(field, "Four{Enter}{Escape}");
    expect(screen.queryByPlaceholderText("Card title")).toBeNull();
    answers[2]?.reject(new QuorvelApiError("Boards are resting", 503));
    expect(((await screen.findByPlaceholderText("Card title")) as HTMLTextAreaElement).value).toBe("Four");
  });

  it("returns to the gallery when the board is gone after its load", async () => {
    const { onSelectBoard } = setup(
      {
        listBoards: async () => ({ boards: [] }),
        getBoard: async () => {
          throw new QuorvelApiError("Board not found", 404);
        },
      },
      "b1",
    );
    await waitFor(() => expect(onSelectBoard).toHaveBeenCalledWith(null));
  });
});

describe("card tiles and list menus", () => {
  const toDo = { id: "l1", boardId: "b1", name: "To do", position: 1024, createdAt: 1, updatedAt: 1 };
  const loaded = (cardSummaries?: Record<string, unknown>) => ({
    listBoards: async () => ({ boards: [board] }),
    getBoard: async () => ({
      board,
      lists: [toDo],
      cards: [card("busy", null), card("quiet", null)],
      cardSummaries,
    }),
  });
  const tile = (id: string) => document.querySelector(`[data-card-id="${id}"]`) as HTMLElement;

  it("show labels, checklist progress and counts, and follow details changes", async () => {
    const { store } = setup(
      loaded({
        busy: {
          labels: [
            { id: "x", name: "Urgent", color: "#f5cd47" },
            { id: "y", name: "Team", color: "#0c66e4" },
          ],
          checklistItems: 5,
          checkedItems: 2,
          comments: 3,
          attachments: 1,
        },
      }),
      "b1",
    );
    await screen.findByRole("button", { name: "busy" });
    const busy = within(tile("busy"));
    expect(busy.getByText("2/5")).toBeTruthy();
    expect(busy.getByRole("img", { name: "Checklist items: 2 of 5 done" })).toBeTruthy();
    expect(busy.getByRole("img", { name: "3 comments" })).toBeTruthy();
    expect(busy.getByRole("img", { name: "1 attachment" })).toBeTruthy();
    // Dark text on the light yellow, white on the blue: both read at 4.5:1 or better.
    expect(busy.getByText("Urgent").style.color).toBe("rgb(0, 0, 0)");
    expect(busy.getByText("Team").style.color).toBe("rgb(255, 255, 255)");
    expect(within(tile("quiet")).queryByRole("img")).toBeNull();
    expect(within(tile("quiet")).queryByRole("list", { name: "Labels" })).toBeNull();

    // Another person's details change (or this person's, in another window) reaches the tile.
    act(() =>
      store.applyServerEvent({
        type: "task-card-details-updated",
        actorId: "me",
        cardId: "quiet",
        details: {
          labels: [],
          availableLabels: [],
          checklists: [],
          attachments: [],
          comments: [
            { id: "c", cardId: "quiet", body: "<p>x</p>", createdBy: "me", createdAt: 1, updatedAt: 1 },
          ],
          activities: [],
        },
      }),
    );
    expect(within(tile("quiet")).getByRole("img", { name: "1 comment" })).toBeTruthy();
  });

  it("open the card a link names, once the board holds it", async () => {
    const onOpenedCard = vi.fn();
    // The dialog reads the card's details from the service; here they are empty.
    const empty = {
      labels: [],
      availableLabels: [],
      checklists: [],
      attachments: [],
      comments: [],
      activities: [],
    };
    const fetch = vi.fn(async () => new Response(JSON.stringify({ details: empty }), { status: 200 }));
    vi.stubGlobal("fetch", fetch);
    setup(loaded(), "b1", { cardId: "quiet", onOpenedCard });
    await screen.findByRole("dialog", { name: "Card details" });
    expect((screen.getByLabelText("Card title") as HTMLInputElement).value).toBe("quiet");
    expect(onOpenedCard).toHaveBeenCalled();
    await screen.findByText("No checklist items yet.");
    expect(String((fetch.mock.calls[0] as unknown[] | undefined)?.[0])).toContain(
      "/task-cards/quiet/details",
    );
    vi.unstubAllGlobals();
  });

  it("put focus in the list's name field after Rename", async () => {
    setup(loaded(), "b1");
    const user = userEvent.setup();
    await user.click(await screen.findByRole("button", { name: "List actions" }));
    await user.click(await screen.findByRole("menuitem", { name: "Rename" }));
    await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText("List name")));
    // Still open a moment later: the menu's closing did not take focus away and end it.
    await new Promise((r) => setTimeout(r, 50));
    expect(document.activeElement).toBe(screen.getByLabelText("List name"));
  });
});

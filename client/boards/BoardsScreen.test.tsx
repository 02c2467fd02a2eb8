import { QuorvelApiError } from "@client/core/request";
import { RealtimeProvider } from "@client/realtime";
import { testRealtime } from "@client/realtime/testing";
import { render, screen, waitFor } from "@testing-library/react";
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

function setup(api: Record<string, unknown>, boardId: string | null = null) {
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

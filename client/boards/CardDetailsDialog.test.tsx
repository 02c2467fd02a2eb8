import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { BoardStore } from "./boardStore";
import { CardDetailsDialog } from "./CardDetailsDialog";
import type { TaskCard, TaskCardDetails, TaskList } from "./types";

const me = { id: "me", email: "me@x.test", firstName: "Ada", lastName: "Lovelace" };
const you = { id: "you", email: "you@x.test", firstName: "Grace", lastName: "Hopper" };
const list = (id: string, position: number): TaskList => ({
  id,
  boardId: "b1",
  name: id,
  position,
  createdAt: 1,
  updatedAt: 1,
});
const card = (id: string, listId: string, position: number): TaskCard => ({
  id,
  boardId: "b1",
  listId,
  title: id,
  description: "<p>Notes</p>",
  assigneeId: "me",
  dueDate: null,
  position,
  createdBy: "me",
  createdAt: 1,
  updatedAt: 1,
});
const empty: TaskCardDetails = {
  labels: [],
  availableLabels: [],
  checklists: [],
  attachments: [],
  comments: [],
  activities: [],
};

async function setup(detailsApi: Record<string, unknown> = {}) {
  const lists = [list("todo", 1024), list("done", 2048)];
  const updateCard = vi.fn(async (_t: string, _id: string, patch: object) => ({
    card: { ...card("one", "todo", 1024), ...patch },
  }));
  const moveCard = vi.fn(async () => ({ card: card("one", "done", 3072) }));
  const store = new BoardStore({
    api: {
      getBoard: async () => ({
        board: { id: "b1", name: "Plans", createdBy: "me", createdAt: 1, updatedAt: 1 },
        lists,
        cards: [card("one", "todo", 1024), card("a", "done", 1024), card("b", "done", 2048)],
      }),
      updateCard,
      moveCard,
    } as never,
  });
  await store.loadBoard("t", "b1");
  const close = vi.fn();
  const getCardDetails = vi.fn(async () => ({ details: empty }));
  render(
    <CardDetailsDialog
      store={store}
      token="t"
      card={store.getSnapshot().cards.get("one") as TaskCard}
      roster={[me, you]}
      userId="me"
      lists={lists}
      close={close}
      detailsApi={{ getCardDetails, ...detailsApi } as never}
    />,
  );
  await screen.findByText("No checklist items yet.");
  return { store, updateCard, moveCard, close, user: userEvent.setup() };
}

describe("the card details dialog", () => {
  it("re-choosing the current assignee sends nothing; another one is sent", async () => {
    const t = await setup();
    await t.user.click(screen.getByRole("button", { name: "AL Ada Lovelace" }));
    await t.user.click(await screen.findByRole("button", { name: /Ada Lovelace \(you\)/ }));
    expect(t.updateCard).not.toHaveBeenCalled();
    await t.user.click(screen.getByRole("button", { name: "AL Ada Lovelace" }));
    await t.user.type(screen.getByLabelText("Search members…"), "grace");
    expect(screen.queryByRole("button", { name: /\(you\)/ })).toBeNull();
    await t.user.click(screen.getByRole("button", { name: /Grace Hopper/ }));
    expect(t.updateCard).toHaveBeenCalledWith("t", "one", { assigneeId: "you" });
  });

  it("the list select moves the card to the end of the chosen list", async () => {
    const t = await setup();
    await t.user.selectOptions(screen.getByLabelText("Select list"), "done");
    expect(t.moveCard).toHaveBeenCalledWith("t", "one", "done", 3072);
  });

  it("an optimistic checklist shows Saving and disables its commands", async () => {
    const createChecklist = vi.fn(() => new Promise(() => {}));
    const t = await setup({ createChecklist });
    await t.user.click(screen.getByRole("button", { name: "Add checklist" }));
    expect(screen.getByRole("button", { name: "Creating checklist" })).toHaveProperty("disabled", true);
    expect(screen.getByText("Saving")).toBeTruthy();
    expect(screen.getByText("Creating checklist...")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Delete checklist" })).toHaveProperty("disabled", true);
    expect(createChecklist).toHaveBeenCalledTimes(1);
  });

  it("deleting asks first, then deletes and closes", async () => {
    const t = await setup();
    await t.user.click(screen.getByRole("button", { name: "Delete card" }));
    expect(await screen.findByText('"one" will be permanently deleted.')).toBeTruthy();
    await t.user.click(screen.getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(t.close).toHaveBeenCalled());
  });
});

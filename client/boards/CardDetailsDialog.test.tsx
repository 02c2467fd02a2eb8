import { useStore } from "@client/core/useStore";
import { editorOf, shimLayout, typeText } from "@client/shared/richtext/editorTesting";
import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { BoardStore } from "./boardStore";
import { CardDetailsDialog, type CardDetailsDialogProps } from "./CardDetailsDialog";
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

// The card follows the store, as the board view hands it in.
function LiveDialog(props: {
  store: BoardStore;
  lists: TaskList[];
  close(): void;
  detailsApi: CardDetailsDialogProps["detailsApi"];
}) {
  const current = useStore(props.store, (state) => state.cards.get("one"));
  if (!current) return null;
  return (
    <CardDetailsDialog
      store={props.store}
      token="t"
      card={current}
      roster={[me, you]}
      userId="me"
      lists={props.lists}
      close={props.close}
      detailsApi={props.detailsApi}
    />
  );
}

async function setup(detailsApi: Record<string, unknown> = {}) {
  const lists = [list("todo", 1024), list("done", 2048)];
  const updateCard = vi.fn(async (_id: string, patch: object) => ({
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
  await store.loadBoard("b1");
  const close = vi.fn();
  const getCardDetails = vi.fn(async () => ({ details: empty }));
  render(
    <LiveDialog
      store={store}
      lists={lists}
      close={close}
      detailsApi={{ getCardDetails, ...detailsApi } as never}
    />,
  );
  await screen.findByText("No checklist items yet.");
  return { store, updateCard, moveCard, close, getCardDetails, user: userEvent.setup() };
}

beforeEach(shimLayout);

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
    expect(t.updateCard).toHaveBeenCalledWith("one", { assigneeId: "you" });
  });

  it("reads the activity again after a change that the log records", async () => {
    const t = await setup();
    const logged = {
      ...empty,
      activities: [{ id: "a1", createdBy: "me", createdAt: Date.now(), message: "removed the assignee" }],
    };
    t.getCardDetails.mockResolvedValue({ details: logged });
    expect(t.getCardDetails).toHaveBeenCalledTimes(1);
    await t.user.click(screen.getByRole("button", { name: "AL Ada Lovelace" }));
    await t.user.click(await screen.findByRole("button", { name: "Unassign" }));
    await waitFor(() => expect(t.getCardDetails).toHaveBeenCalledTimes(2));
    await t.user.click(screen.getByRole("button", { name: "Show activity details" }));
    expect(await screen.findByText(/removed the assignee/)).toBeTruthy();
  });

  it("has no Members button that does nothing, and copies a link that opens the card", async () => {
    const t = await setup();
    // After user-event's setup, which puts a clipboard of its own in place.
    const writeText = vi.fn(async (_text: string) => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    expect(screen.queryByRole("button", { name: "Members" })).toBeNull();
    await t.user.click(screen.getByRole("button", { name: "Copy link" }));
    const link = new URL(writeText.mock.calls[0]?.[0] ?? "");
    expect(link.origin).toBe(window.location.origin);
    expect(Object.fromEntries(link.searchParams)).toEqual({ view: "tasks", boardId: "b1", cardId: "one" });
    expect(await screen.findByText("Link copied")).toBeTruthy();
  });

  it("keeps the card's tile in step with the details it shows", async () => {
    const checklistOf = (checked: boolean[]) => ({
      id: "cl",
      cardId: "one",
      title: "Checklist",
      position: 1024,
      createdBy: "me",
      createdAt: 1,
      updatedAt: 1,
      items: checked.map((on, i) => ({
        id: `i${i}`,
        checklistId: "cl",
        text: `item ${i}`,
        checked: on,
        position: i,
        createdBy: "me",
        createdAt: 1,
        updatedAt: 1,
      })),
    });
    const details = { ...empty, checklists: [checklistOf([true, false, false])] };
    const t = await setup({ getCardDetails: async () => ({ details }) });
    await waitFor(() => expect(t.store.summary("one").checklistItems).toBe(3));
    expect(t.store.summary("one")).toMatchObject({ checkedItems: 1, comments: 0, attachments: 0 });
  });

  it("the list select moves the card to the end of the chosen list", async () => {
    const t = await setup();
    await t.user.selectOptions(screen.getByLabelText("Select list"), "done");
    expect(t.moveCard).toHaveBeenCalledWith("one", "done", 3072);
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

describe("the description while someone else saves theirs", () => {
  const theirSave = (store: BoardStore, description: string) =>
    act(() =>
      store.applyServerEvent({
        type: "task-card-updated",
        card: { ...card("one", "todo", 1024), description },
        actorId: "you",
      }),
    );
  const editor = () => screen.getByRole("textbox", { name: "Description" });
  const notice = () => screen.getAllByRole("status").find((status) => status.textContent)?.textContent;

  it("keeps what was typed, names who changed it, and lets the user choose", async () => {
    const t = await setup();
    // Nothing typed: the editor follows and closes.
    await t.user.click(screen.getByRole("button", { name: "Edit" }));
    theirSave(t.store, "<p>First</p>");
    await screen.findByText("First");
    expect(screen.queryByRole("textbox", { name: "Description" })).toBeNull();

    await t.user.click(screen.getByRole("button", { name: "Edit" }));
    act(() => void editorOf(editor()).commands.focus("end"));
    typeText(" mine", editor());
    theirSave(t.store, "<p>Theirs</p>");
    await waitFor(() => expect(notice()).toBe("Changed by Grace Hopper. Keep yours or use theirs."));
    expect(editor().textContent).toBe("First mine");

    await t.user.click(screen.getByRole("button", { name: "Use theirs" }));
    await waitFor(() => expect(editor().textContent).toBe("Theirs"));
    expect(notice()).toBeUndefined();

    act(() => void editorOf(editor()).commands.focus("end"));
    typeText(" again", editor());
    theirSave(t.store, "<p>Third</p>");
    await waitFor(() => expect(notice()).toContain("Changed by Grace Hopper."));
    await t.user.click(screen.getByRole("button", { name: "Keep yours" }));
    expect(notice()).toBeUndefined();
    expect(editor().textContent).toBe("Theirs again");
    await t.user.click(screen.getByRole("button", { name: "Save" }));
    expect(t.updateCard).toHaveBeenLastCalledWith("one", { description: "<p>Theirs again</p>" });
    await waitFor(() => expect(screen.queryByRole("textbox", { name: "Description" })).toBeNull());
  });

  it("a refused save keeps the editor open with the text", async () => {
    const t = await setup();
    t.updateCard.mockRejectedValueOnce(new Error("Boards are resting"));
    await t.user.click(screen.getByRole("button", { name: "Edit" }));
    act(() => void editorOf(editor()).commands.focus("end"));
    typeText(" kept", editor());
    await t.user.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() =>
      expect(screen.getByRole("button", { name: "Save" })).toHaveProperty("disabled", false),
    );
    expect(editor().textContent).toBe("Notes kept");
    expect(t.store.getSnapshot().cards.get("one")?.description).toBe("<p>Notes</p>");
  });
});

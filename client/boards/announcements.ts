// What a screen reader hears while a card or list is dragged: titles and list names, never ids.
import type { Announcements } from "@dnd-kit/core";
import type { BoardEntities } from "./entities";

type Names = Pick<BoardEntities, "cards" | "lists">;

function describe(e: Names, id: string | number): string {
  const key = String(id);
  const card = e.cards.get(key);
  if (card) return `card "${card.title}"`;
  const list = e.lists.get(key);
  return list ? `list "${list.name}"` : "an item";
}

/** Where a card now is: over another card or list, "in list …" for its column. */
function place(e: Names, overId: string | number, activeId: string | number): string {
  const key = String(overId);
  const card = e.cards.get(key);
  if (card && key === String(activeId)) {
    const list = e.lists.get(card.listId);
    return list ? `in list "${list.name}"` : "in its place";
  }
  if (card) {
    const list = e.lists.get(card.listId);
    return `over card "${card.title}"${list ? ` in list "${list.name}"` : ""}`;
  }
  return `over ${describe(e, overId)}`;
}

const capital = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

/** The drag announcements of a board, reading names from the entities as they are at each step. */
export function dragAnnouncements(entities: () => Names): Announcements {
  // A card picked up by the keyboard is over itself at once; saying so again would cut off
  // "Picked up".
  let startList: string | undefined;
  return {
    onDragStart: ({ active }) => {
      const e = entities();
      const card = e.cards.get(String(active.id));
      startList = card?.listId;
      const list = card ? e.lists.get(card.listId) : undefined;
      return `Picked up ${describe(e, active.id)}${list ? ` in list "${list.name}"` : ""}.`;
    },
    onDragOver: ({ active, over }) => {
      const e = entities();
      if (over && over.id === active.id && e.cards.get(String(active.id))?.listId === startList)
        return undefined;
      const what = capital(describe(e, active.id));
      return over ? `${what} is ${place(e, over.id, active.id)}.` : `${what} is no longer over a list.`;
    },
    onDragEnd: ({ active, over }) => {
      const e = entities();
      const what = capital(describe(e, active.id));
      return over ? `${what} was dropped ${place(e, over.id, active.id)}.` : `${what} was put back.`;
    },
    onDragCancel: ({ active }) =>
      `Dragging was cancelled. ${capital(describe(entities(), active.id))} was put back.`,
  };
}

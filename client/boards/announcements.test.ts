import type { Active, Over } from "@dnd-kit/core";
import { describe, expect, it } from "vitest";
import { dragAnnouncements } from "./announcements";
import type { TaskCard, TaskList } from "./types";

const list = (id: string, name: string) => [id, { id, name } as TaskList] as const;
const card = (id: string, title: string, listId: string) => [id, { id, title, listId } as TaskCard] as const;
const entities = {
  lists: new Map([list("l1", "To do"), list("l2", "Done")]),
  cards: new Map([card("c1", "Write notes", "l1"), card("c2", "Ship", "l2")]),
};
const say = dragAnnouncements(() => entities);
const active = (id: string) => ({ active: { id } as Active });
const over = (id: string | null) => ({ over: id === null ? null : ({ id } as Over) });

describe("drag announcements", () => {
  it("name cards and lists by their titles at every step", () => {
    const cases: [string, string | undefined][] = [
      [say.onDragStart(active("c1")) ?? "", 'Picked up card "Write notes" in list "To do".'],
      [say.onDragOver?.({ ...active("c1"), ...over("c1") }) ?? "", ""],
      [
        say.onDragOver?.({ ...active("c1"), ...over("c2") }) ?? "",
        'Card "Write notes" is over card "Ship" in list "Done".',
      ],
      [say.onDragOver?.({ ...active("c1"), ...over("l2") }) ?? "", 'Card "Write notes" is over list "Done".'],
      [
        say.onDragOver?.({ ...active("c1"), ...over(null) }) ?? "",
        'Card "Write notes" is no longer over a list.',
      ],
      [
        say.onDragEnd({ ...active("c1"), ...over("l2") }) ?? "",
        'Card "Write notes" was dropped over list "Done".',
      ],
      [say.onDragEnd({ ...active("c1"), ...over(null) }) ?? "", 'Card "Write notes" was put back.'],
      [say.onDragStart(active("l2")) ?? "", 'Picked up list "Done".'],
      [say.onDragOver?.({ ...active("l2"), ...over("l1") }) ?? "", 'List "Done" is over list "To do".'],
      [
        say.onDragCancel({ ...active("c2"), ...over(null) }) ?? "",
        'Dragging was cancelled. Card "Ship" was put back.',
      ],
      [say.onDragStart(active("gone")) ?? "", "Picked up an item."],
    ];
    for (const [heard, expected] of cases) expect(heard).toBe(expected);
    // Over itself after moving to another list, it tells which.
    say.onDragStart(active("c2"));
    entities.cards.set("c2", { ...(entities.cards.get("c2") as TaskCard), listId: "l1" });
    expect(say.onDragOver?.({ ...active("c2"), ...over("c2") })).toBe('Card "Ship" is in list "To do".');
    for (const [heard] of cases) expect(heard).not.toMatch(/\b(c1|c2|l1|l2)\b/);
  });
});

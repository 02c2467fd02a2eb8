import { DndContext, type DragEndEvent, useDraggable, useSensor, useSensors } from "@dnd-kit/core";
import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { PickUpKeyboardSensor } from "./keyboardSensor";

function Card() {
  const draggable = useDraggable({ id: "c1" });
  return (
    <button type="button" ref={draggable.setNodeRef} {...draggable.attributes} {...draggable.listeners}>
      Card
    </button>
  );
}

function Board(props: { onDragEnd(event: DragEndEvent): void; onDragCancel(): void }) {
  const sensors = useSensors(
    useSensor(PickUpKeyboardSensor, {
      keyboardCodes: { start: ["Space"], cancel: ["Escape"], end: ["Space", "Enter"] },
    }),
  );
  return (
    <DndContext sensors={sensors} onDragEnd={props.onDragEnd} onDragCancel={props.onDragCancel}>
      <Card />
    </DndContext>
  );
}

describe("the board's keyboard sensor", () => {
  // Each key below is pressed in the same task as the pick-up, before any timer could run:
  // what a busy page does to keys pressed quickly.
  it.each([
    { keys: ["Space", "ArrowDown", "Space"], ended: true, cancelled: false, y: 25 },
    { keys: ["Space", "ArrowDown", "ArrowDown", "Enter"], ended: true, cancelled: false, y: 50 },
    { keys: ["Space", "ArrowRight", "Escape"], ended: false, cancelled: true, y: 0 },
    { keys: ["Space"], ended: false, cancelled: false, y: 0 },
  ])("hears $keys from the pick-up on", ({ keys, ended, cancelled, y }) => {
    const onDragEnd = vi.fn<(event: DragEndEvent) => void>();
    const onDragCancel = vi.fn();
    render(<Board onDragEnd={onDragEnd} onDragCancel={onDragCancel} />);
    const card = screen.getByRole("button", { name: "Card" });
    card.focus();
    for (const code of keys) fireEvent.keyDown(card, { code, key: code === "Space" ? " " : code });
    // The Space that picked the card up never drops it too.
    expect(onDragEnd).toHaveBeenCalledTimes(ended ? 1 : 0);
    expect(onDragCancel).toHaveBeenCalledTimes(cancelled ? 1 : 0);
    if (ended) expect(onDragEnd.mock.calls[0]?.[0].delta.y).toBe(y);
  });
});

// A one-month calendar: arrow keys move the focused day, Enter or a click picks it.
import { ChevronLeft, ChevronRight } from "lucide-react";
import { type KeyboardEvent, type ReactElement, useEffect, useRef, useState } from "react";

const WEEKDAYS = ["Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"];

/** Start of the local day of `date`, in milliseconds. */
export function startOfDay(date: Date): number {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
}

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

export function MonthCalendar(props: {
  selected: number | null;
  onPick(dayStart: number): void;
}): ReactElement {
  const [focused, setFocused] = useState(() => new Date(props.selected ?? Date.now()));
  const grid = useRef<HTMLDivElement>(null);
  const moved = useRef(false);
  const year = focused.getFullYear();
  const month = focused.getMonth();
  const first = new Date(year, month, 1);
  const days = new Date(year, month + 1, 0).getDate();
  const selected = props.selected === null ? null : new Date(props.selected);
  const today = new Date();

  useEffect(() => {
    if (!moved.current) return;
    moved.current = false;
    grid.current?.querySelector<HTMLButtonElement>('[tabindex="0"]')?.focus();
  });

  const shift = (dayDelta: number, monthDelta = 0) => {
    moved.current = true;
    setFocused(new Date(year, month + monthDelta, focused.getDate() + dayDelta));
  };
  const onKeyDown = (event: KeyboardEvent) => {
    const moves: Record<string, [number, number]> = {
      ArrowLeft: [-1, 0],
      ArrowRight: [1, 0],
      ArrowUp: [-7, 0],
      ArrowDown: [7, 0],
      PageUp: [0, -1],
      PageDown: [0, 1],
    };
    const move = moves[event.key];
    if (!move) return;
    event.preventDefault();
    shift(move[0], move[1]);
  };

  // Blank cells before the first day carry negative keys: each place has one.
  const cells: number[] = [
    ...Array.from({ length: first.getDay() }, (_, i) => -i - 1),
    ...Array.from({ length: days }, (_, i) => i + 1),
  ];
  const title = first.toLocaleDateString(undefined, { month: "long", year: "numeric" });
  return (
    <div className="w-64 select-none">
      <div className="mb-2 flex items-center justify-between">
        <button
          type="button"
          aria-label="Previous month"
          className="cursor-pointer rounded p-1 hover:bg-hover"
          onClick={() => setFocused(new Date(year, month - 1, 1))}
        >
          <ChevronLeft size={16} />
        </button>
        <span className="text-sm font-medium" aria-live="polite">
          {title}
        </span>
        <button
          type="button"
          aria-label="Next month"
          className="cursor-pointer rounded p-1 hover:bg-hover"
          onClick={() => setFocused(new Date(year, month + 1, 1))}
        >
          <ChevronRight size={16} />
        </button>
      </div>
      <div ref={grid} className="grid grid-cols-7 gap-1 text-center text-xs">
        {WEEKDAYS.map((d) => (
          <span key={d} className="text-ink-muted">
            {d}
          </span>
        ))}
        {cells.map((day) => {
          if (day < 0) return <span key={day} />;
          const date = new Date(year, month, day);
          const isSelected = selected !== null && sameDay(date, selected);
          return (
            <button
              key={day}
              type="button"
              tabIndex={day === focused.getDate() ? 0 : -1}
              aria-pressed={isSelected}
              aria-label={date.toLocaleDateString(undefined, { dateStyle: "full" })}
              onKeyDown={onKeyDown}
              onClick={() => props.onPick(startOfDay(date))}
              className={`h-8 cursor-pointer rounded text-sm hover:bg-hover ${
                isSelected ? "bg-primary text-primary-foreground hover:bg-primary" : ""
              } ${sameDay(date, today) && !isSelected ? "font-semibold underline" : ""}`}
            >
              {day}
            </button>
          );
        })}
      </div>
    </div>
  );
}

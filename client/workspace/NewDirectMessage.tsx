// The "+" beside "Direct messages": a searchable list of the workspace's people. Choosing
// someone opens the direct message with them, created on the first choice.
import { avatarStyle, displayName } from "@client/shared/avatar";
import * as Popover from "@radix-ui/react-popover";
import { Plus } from "lucide-react";
import { type KeyboardEvent, type ReactElement, useState } from "react";
import type { MemberWithPresence } from "./WorkspaceDataController";

export interface NewDirectMessageProps {
  /** Everyone who can be written to: the workspace's members but the user. */
  people: readonly MemberWithPresence[];
  onChoose(member: MemberWithPresence): void;
}

/** The people whose name or address holds every word typed, in list order. */
export function matchPeople<T extends MemberWithPresence>(people: readonly T[], query: string): T[] {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  return people.filter((person) => {
    const text = `${displayName(person)} ${person.email}`.toLowerCase();
    return words.every((word) => text.includes(word));
  });
}

export function NewDirectMessage({ people, onChoose }: NewDirectMessageProps): ReactElement {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [active, setActive] = useState(0);
  const shown = matchPeople(people, query);
  const choose = (member: MemberWithPresence | undefined) => {
    if (!member) return;
    setOpen(false);
    onChoose(member);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      const step = event.key === "ArrowDown" ? 1 : -1;
      setActive((index) => (shown.length ? (index + step + shown.length) % shown.length : 0));
    } else if (event.key === "Enter") {
      event.preventDefault();
      choose(shown[active]);
    }
  };
  return (
    <Popover.Root
      open={open}
      onOpenChange={(next) => {
        setOpen(next);
        setQuery("");
        setActive(0);
      }}
    >
      <Popover.Trigger asChild>
        <button
          type="button"
          title="New direct message"
          aria-label="New direct message"
          className="cursor-pointer rounded p-0.5 hover:bg-hover"
        >
          <Plus size={14} />
        </button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content
          side="right"
          align="start"
          sideOffset={8}
          aria-label="New direct message"
          className="z-50 w-72 rounded-lg border border-hair bg-popover p-2 text-popover-foreground shadow-pop"
        >
          <input
            // biome-ignore lint/a11y/noAutofocus: the list was opened to type a name
            autoFocus
            role="combobox"
            aria-expanded="true"
            aria-controls="new-dm-people"
            aria-activedescendant={shown[active] ? `new-dm-${shown[active].id}` : undefined}
            aria-label="Find a person"
            placeholder="Find a person"
            value={query}
            onChange={(event) => {
              setQuery(event.target.value);
              setActive(0);
            }}
            onKeyDown={onKeyDown}
            className="mb-1 w-full rounded-md border border-hair bg-input-bg px-2 py-1.5 text-sm outline-none focus:border-input-focus"
          />
          <div id="new-dm-people" role="listbox" aria-label="People" className="max-h-64 overflow-y-auto">
            {shown.length === 0 ? <p className="px-2 py-1.5 text-sm text-ink-muted">No one found</p> : null}
            {shown.map((member, index) => {
              const name = displayName(member, "address");
              const colours = avatarStyle(member.id, null);
              return (
                // biome-ignore lint/a11y/useKeyWithClickEvents: the field keeps the keys and moves the choice
                <div
                  key={member.id}
                  id={`new-dm-${member.id}`}
                  role="option"
                  aria-selected={index === active}
                  tabIndex={-1}
                  onMouseEnter={() => setActive(index)}
                  onClick={() => choose(member)}
                  className={`flex cursor-pointer items-center gap-2 rounded-md px-2 py-1.5 text-sm ${
                    index === active ? "bg-active text-ink" : "text-ink-muted"
                  }`}
                >
                  <span
                    aria-hidden
                    className="flex h-5 w-5 items-center justify-center rounded text-[11px] font-semibold"
                    style={{ background: colours.background, color: colours.color }}
                  >
                    {name.slice(0, 1).toUpperCase()}
                  </span>
                  <span className="flex min-w-0 flex-col">
                    <span className="truncate text-ink">{name}</span>
                    <span className="truncate text-xs text-ink-muted">{member.email}</span>
                  </span>
                </div>
              );
            })}
          </div>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

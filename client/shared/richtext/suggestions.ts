// The items of the "@" and "/" lists and the state of an open list. Free of React and of
// the editor: the editor feeds it, the list components draw it.

import type { Store } from "@client/core/store";
import { displayName, type PersonName } from "../avatar";

export interface MentionItem {
  id: string;
  label: string;
  /** The secondary line of a member. */
  email: string;
  /** The secondary line of a broadcast. */
  description?: string;
  type: "member" | "broadcast";
}

export const BROADCAST_ITEMS: readonly MentionItem[] = [
  {
    id: "broadcast:channel",
    label: "channel",
    email: "",
    description: "Notify everyone in this channel",
    type: "broadcast",
  },
  {
    id: "broadcast:here",
    label: "here",
    email: "",
    description: "Notify currently active teammates",
    type: "broadcast",
  },
];

export interface MentionMember extends PersonName {
  id: string;
}

export function memberMentionItem(member: MentionMember): MentionItem {
  return { id: member.id, label: displayName(member), email: member.email ?? "", type: "member" };
}

/** Broadcasts first, then every matching member in list order; no limit, the list scrolls. */
export function mentionItems(query: string, members: readonly MentionMember[]): MentionItem[] {
  const needle = query.toLowerCase();
  const has = (text: string | undefined) => (text ?? "").toLowerCase().includes(needle);
  const broadcasts = BROADCAST_ITEMS.filter((item) => has(item.label) || has(item.description));
  const people = members.map(memberMentionItem).filter((item) => has(item.label) || has(item.email));
  return [...broadcasts, ...people];
}

export interface SlashCommand {
  id: string;
  title: string;
  description: string;
  /** Shown before the title; "⌘" when absent. */
  icon?: string;
  action: () => void;
}

export const DEFAULT_COMMAND_ICON = "⌘";
const COMMAND_LIMIT = 10;

export function slashCommandItems(query: string, commands: readonly SlashCommand[]): SlashCommand[] {
  const needle = query.toLowerCase();
  return commands
    .filter(
      (command) =>
        command.title.toLowerCase().includes(needle) || command.description.toLowerCase().includes(needle),
    )
    .slice(0, COMMAND_LIMIT);
}

export interface SuggestionSnapshot<T> {
  open: boolean;
  items: readonly T[];
  selected: number;
}

/**
 * One open suggestion list: its items, the highlighted row and what choosing a row does.
 * The Enter rule of the editor reads `isOpen`; the list component subscribes.
 */
export class SuggestionMenu<T extends { id: string }> implements Store<SuggestionSnapshot<T>> {
  private snapshot: SuggestionSnapshot<T> = { open: false, items: [], selected: 0 };
  private choose: ((item: T) => void) | null = null;
  private readonly listeners = new Set<() => void>();

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): SuggestionSnapshot<T> => this.snapshot;

  get isOpen(): boolean {
    return this.snapshot.open;
  }

  /** Opens or refreshes the list; new items bring the highlight back to the first row. */
  show(items: readonly T[], choose: (item: T) => void): void {
    this.choose = choose;
    const same = this.snapshot.open && sameItems(this.snapshot.items, items);
    this.set({ open: true, items, selected: same ? this.snapshot.selected : 0 });
  }

  hide(): void {
    this.choose = null;
    if (this.snapshot.open) this.set({ open: false, items: [], selected: 0 });
  }

  highlight(index: number): void {
    if (index !== this.snapshot.selected && index >= 0 && index < this.snapshot.items.length) {
      this.set({ ...this.snapshot, selected: index });
    }
  }

  pick(index: number): void {
    const item = this.snapshot.items[index];
    if (item !== undefined) this.choose?.(item);
  }

  /** Arrow keys move cyclically, Enter picks; true when the key was the list's. */
  handleKey(key: string): boolean {
    if (!this.snapshot.open) return false;
    const count = this.snapshot.items.length;
    if (key === "ArrowDown" || key === "ArrowUp") {
      if (count > 0) {
        const step = key === "ArrowDown" ? 1 : count - 1;
        this.set({ ...this.snapshot, selected: (this.snapshot.selected + step) % count });
      }
      return true;
    }
    if (key === "Enter") {
      this.pick(this.snapshot.selected);
      return true;
    }
    return false;
  }

  private set(next: SuggestionSnapshot<T>): void {
    this.snapshot = next;
    for (const listener of this.listeners) listener();
  }
}

function sameItems<T extends { id: string }>(a: readonly T[], b: readonly T[]): boolean {
  return a.length === b.length && a.every((item, i) => item.id === b[i].id);
}

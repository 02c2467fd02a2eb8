// The "@", "/" and ":" suggestion lists. They only draw: the editor owns which row is highlighted.

import { cn } from "@client/core/ui/cn";
import { CornerDownLeft, Hash, Users } from "lucide-react";
import { type ReactNode, useEffect, useRef } from "react";
import { initialsOf } from "../avatar";
import type { ShortcodeMatch } from "../emoji/shortcodes";
import { DEFAULT_COMMAND_ICON, type MentionItem, type SlashCommand } from "./suggestions";

export interface SuggestionListProps<T> {
  items: readonly T[];
  selected: number;
  onSelect: (index: number) => void;
  onHighlight: (index: number) => void;
}

function Key({ children }: { children: ReactNode }) {
  return (
    <kbd className="rounded border border-hair bg-surface-sunken px-1 font-mono text-[10px]">{children}</kbd>
  );
}

function Footer({ action }: { action: string }) {
  return (
    <div className="flex gap-3 border-t border-hair px-3 py-1.5 text-[11px] text-ink-muted">
      <span className="flex items-center gap-1">
        <Key>↑↓</Key>
        <Key>↵</Key>
        <span>{action}</span>
      </span>
      <span className="flex items-center gap-1">
        <Key>esc</Key>
        <span>to dismiss</span>
      </span>
    </div>
  );
}

function Row({
  index,
  selected,
  onSelect,
  onHighlight,
  children,
}: {
  index: number;
  selected: boolean;
  onSelect: (index: number) => void;
  onHighlight: (index: number) => void;
  children: ReactNode;
}) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (selected) ref.current?.scrollIntoView?.({ block: "nearest" });
  }, [selected]);
  return (
    // biome-ignore lint/a11y/useKeyWithClickEvents: the keys stay in the editor, which moves and picks the rows
    <div
      ref={ref}
      role="option"
      aria-selected={selected}
      tabIndex={-1}
      // Keep the caret in the editor: the choice is made on click.
      onMouseDown={(event) => event.preventDefault()}
      onMouseEnter={() => onHighlight(index)}
      onClick={() => onSelect(index)}
      className={cn(
        "flex cursor-pointer items-center gap-2.5 rounded-md px-2 py-1.5 text-sm",
        selected ? "bg-active text-ink" : "text-ink-muted",
      )}
    >
      {children}
      {selected ? <CornerDownLeft aria-hidden size={14} className="ml-auto shrink-0 text-ink-muted" /> : null}
    </div>
  );
}

const panel =
  "w-72 overflow-hidden rounded-lg border border-hair bg-popover text-popover-foreground shadow-pop";

function Heading({ children }: { children: ReactNode }) {
  return (
    <div role="presentation" className="px-2 pb-1 pt-2 text-[11px] font-semibold uppercase text-ink-muted">
      {children}
    </div>
  );
}

function MentionIcon({ item }: { item: MentionItem }) {
  const base =
    "flex h-6 w-6 shrink-0 items-center justify-center rounded-md bg-surface-sunken text-[10px] font-semibold";
  if (item.type === "broadcast") {
    const Icon = item.id === "broadcast:channel" ? Hash : Users;
    return (
      <span className={base}>
        <Icon aria-hidden size={14} />
      </span>
    );
  }
  return <span className={cn(base, "rounded-full")}>{initialsOf(item.label)}</span>;
}

export function MentionList({ items, selected, onSelect, onHighlight }: SuggestionListProps<MentionItem>) {
  const hasBroadcasts = items.some((item) => item.type === "broadcast");
  const firstMember = items.findIndex((item) => item.type === "member");
  return (
    <div className={panel}>
      <div role="listbox" aria-label="Mention suggestions" className="max-h-64 overflow-y-auto p-1">
        {items.length === 0 ? <div className="px-2 py-1.5 text-sm text-ink-muted">No matches</div> : null}
        {hasBroadcasts ? <Heading>Notify</Heading> : null}
        {items.map((item, index) => (
          <div key={item.id} className="contents">
            {hasBroadcasts && index === firstMember ? <Heading>People</Heading> : null}
            <Row index={index} selected={index === selected} onSelect={onSelect} onHighlight={onHighlight}>
              <MentionIcon item={item} />
              <span className="flex min-w-0 flex-col">
                <span className="truncate font-medium text-ink">
                  {item.type === "broadcast" ? `@${item.label}` : item.label}
                </span>
                <span className="truncate text-xs text-ink-muted">{item.description ?? item.email}</span>
              </span>
            </Row>
          </div>
        ))}
      </div>
      {items.length > 0 ? <Footer action="to select" /> : null}
    </div>
  );
}

export function SlashCommandList({
  items,
  selected,
  onSelect,
  onHighlight,
}: SuggestionListProps<SlashCommand>) {
  return (
    <div className={panel}>
      <div role="listbox" aria-label="Commands" className="max-h-64 overflow-y-auto p-1">
        {items.length === 0 ? <div className="px-2 py-1.5 text-sm text-ink-muted">No commands</div> : null}
        {items.map((command, index) => (
          <Row
            key={command.id}
            index={index}
            selected={index === selected}
            onSelect={onSelect}
            onHighlight={onHighlight}
          >
            <span aria-hidden className="flex h-6 w-6 shrink-0 items-center justify-center text-base">
              {command.icon ?? DEFAULT_COMMAND_ICON}
            </span>
            <span className="flex min-w-0 flex-col">
              <span className="font-medium text-ink">{command.title}</span>
              <span className="truncate text-xs text-ink-muted">{command.description}</span>
            </span>
          </Row>
        ))}
      </div>
      {items.length > 0 ? <Footer action="to run" /> : null}
    </div>
  );
}

export function EmojiShortcodeList({
  items,
  selected,
  onSelect,
  onHighlight,
}: SuggestionListProps<ShortcodeMatch>) {
  return (
    <div className={panel}>
      <div role="listbox" aria-label="Emoji suggestions" className="max-h-64 overflow-y-auto p-1">
        {items.map((item, index) => (
          <Row
            key={item.id}
            index={index}
            selected={index === selected}
            onSelect={onSelect}
            onHighlight={onHighlight}
          >
            <span aria-hidden className="flex h-6 w-6 shrink-0 items-center justify-center text-lg">
              {item.emoji}
            </span>
            <span className="truncate font-medium text-ink">:{item.shortcode}:</span>
            <span className="sr-only">{item.label}</span>
          </Row>
        ))}
      </div>
      <Footer action="to insert" />
    </div>
  );
}

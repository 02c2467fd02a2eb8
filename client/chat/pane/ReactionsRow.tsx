import { cn } from "@client/core/ui/cn";
import type { ReactionSummary } from "@client/shared/records";
import type { ReactNode } from "react";

export interface ReactionsRowProps {
  reactions: ReactionSummary[];
  /** The emoji whose chip plays its short pop. */
  popping: string | null;
  onToggle: (emoji: string) => void;
  addButton: ReactNode;
}

export function reactedTitle(count: number): string {
  return `${count} ${count === 1 ? "person" : "people"} reacted`;
}

export function ReactionsRow({ reactions, popping, onToggle, addButton }: ReactionsRowProps) {
  return (
    <div className="mt-1 flex flex-wrap items-center gap-1">
      {reactions.map((reaction) => (
        <button
          key={reaction.emoji}
          type="button"
          title={reactedTitle(reaction.count)}
          aria-pressed={reaction.hasCurrentUser}
          onClick={() => onToggle(reaction.emoji)}
          className={cn(
            "inline-flex h-6 cursor-pointer items-center gap-1 rounded-full border px-2 text-xs transition-transform",
            reaction.hasCurrentUser
              ? "border-signal bg-signal-soft text-signal-strong"
              : "border-hair bg-surface text-ink-muted hover:bg-hover",
            popping === reaction.emoji ? "scale-110" : "",
          )}
        >
          <span>{reaction.emoji}</span>
          <span className="font-medium tabular-nums">{reaction.count}</span>
        </button>
      ))}
      {addButton}
    </div>
  );
}

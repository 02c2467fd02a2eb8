import * as Popover from "@radix-ui/react-popover";
import { lazy, type ReactNode, Suspense, useState } from "react";
import { noteEmojiUsed } from "./emoji/recentEmoji";

/** The emojis offered for reactions, in the order shown. */
export const PICKER_EMOJIS = ["👍", "❤️", "😂", "😮", "😢", "🎉", "🔥", "🚀", "👀"] as const;

// The whole picker and its data are a download of their own, fetched when a picker opens.
const EmojiPickerPanel = lazy(() => import("./emoji/EmojiPickerPanel"));

export interface ReactionPickerProps {
  onSelect: (emoji: string) => void;
  /** Held by the host when given; a held picker is closed after a choice. */
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
  side?: "top" | "right" | "bottom" | "left";
  align?: "start" | "center" | "end";
  /** Each button's tooltip is this, a space and the emoji. */
  titlePrefix?: string;
  /** The button that opens the picker. */
  children: ReactNode;
}

export function ReactionPicker({
  onSelect,
  open,
  onOpenChange,
  side = "top",
  align = "start",
  titlePrefix = "React with",
  children,
}: ReactionPickerProps) {
  const [ownOpen, setOwnOpen] = useState(false);
  const isOpen = open ?? ownOpen;
  const setOpen = (next: boolean) => {
    if (open === undefined) setOwnOpen(next);
    onOpenChange?.(next);
  };
  const choose = (emoji: string) => {
    onSelect(emoji);
    // A picker of its own stays open for another choice; a held one closes.
    if (open !== undefined) onOpenChange?.(false);
  };

  return (
    <Popover.Root open={isOpen} onOpenChange={setOpen}>
      <Popover.Trigger asChild>{children}</Popover.Trigger>
      <Popover.Portal>
        <Popover.Content
          side={side}
          align={align}
          sideOffset={6}
          collisionPadding={8}
          className="z-50 flex flex-col gap-1 rounded-lg border border-hair bg-popover p-1 shadow-pop"
          aria-label="Choose a reaction"
        >
          <div className="grid grid-cols-9 gap-0.5 border-b border-hair pb-1">
            {PICKER_EMOJIS.map((emoji) => (
              <button
                key={emoji}
                type="button"
                title={`${titlePrefix} ${emoji}`}
                aria-label={`${titlePrefix} ${emoji}`}
                className="flex h-8 w-8 cursor-pointer items-center justify-center rounded-md text-lg hover:bg-hover"
                onClick={() => {
                  noteEmojiUsed(emoji);
                  choose(emoji);
                }}
              >
                {emoji}
              </button>
            ))}
          </div>
          <Suspense
            fallback={
              <div className="flex h-80 w-[19.5rem] items-center justify-center text-sm text-ink-muted">
                Loading emoji…
              </div>
            }
          >
            <EmojiPickerPanel onSelect={choose} />
          </Suspense>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

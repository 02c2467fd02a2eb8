// The whole emoji picker: search, categories with the recently used first, skin tones and a
// preview of the emoji under the pointer. Loaded with its data when a picker first opens.
import { cn } from "@client/core/ui/cn";
import { EmojiPicker, type EmojiPickerListComponents, type SkinTone } from "frimousse";
import { type ReactElement, useState } from "react";
import { loadEmojiSet } from "./loadEmoji";
import { type EmojiPrefs, readEmojiPrefs, rememberEmoji, withRecent, writeEmojiPrefs } from "./recentEmoji";

export interface EmojiPickerPanelProps {
  onSelect(emoji: string): void;
}

const components: Partial<EmojiPickerListComponents> = {
  CategoryHeader: ({ category, ...props }) => (
    <div {...props} className="bg-popover px-2 pb-1 pt-2 text-[11px] font-semibold uppercase text-ink-muted">
      {category.label}
    </div>
  ),
  Row: ({ children, ...props }) => (
    <div {...props} className="scroll-my-1 px-1">
      {children}
    </div>
  ),
  Emoji: ({ emoji, ...props }) => (
    <button
      {...props}
      aria-label={emoji.label}
      title={emoji.label}
      className={cn(
        "flex size-8 cursor-pointer items-center justify-center rounded-md text-lg",
        emoji.isActive && "bg-hover",
      )}
    >
      {emoji.emoji}
    </button>
  ),
};

export default function EmojiPickerPanel({ onSelect }: EmojiPickerPanelProps): ReactElement {
  const [prefs, setPrefs] = useState(readEmojiPrefs);
  // The recently used are read when the picker opens; a new resolver per opening lists them anew.
  const [resolve] = useState(() => async () => {
    const set = await loadEmojiSet();
    return withRecent(set.data, prefs.recent, set.labelOf);
  });
  // Changes apply to what is kept now: the quick row beside may have added an emoji meanwhile.
  const keep = (change: (kept: EmojiPrefs) => EmojiPrefs) => {
    const next = change(readEmojiPrefs());
    setPrefs(next);
    writeEmojiPrefs(next);
  };
  const setTone = (skinTone: SkinTone) => keep((kept) => ({ ...kept, skinTone }));
  return (
    <EmojiPicker.Root
      resolveEmojiData={resolve}
      skinTone={prefs.skinTone}
      columns={9}
      onEmojiSelect={({ emoji }) => {
        keep((kept) => ({ ...kept, recent: rememberEmoji(kept.recent, emoji) }));
        onSelect(emoji);
      }}
      className="isolate flex h-80 w-[19.5rem] flex-col"
    >
      <div className="flex items-center gap-1 px-1 pb-1">
        <EmojiPicker.Search
          autoFocus
          aria-label="Search emoji"
          placeholder="Search emoji"
          className="min-w-0 flex-1 rounded-md border border-hair bg-input-bg px-2 py-1 text-sm outline-none focus:border-input-focus"
        />
        <EmojiPicker.SkinTone emoji="✋">
          {({ skinToneVariations }) => {
            const index = skinToneVariations.findIndex((v) => v.skinTone === prefs.skinTone);
            const next = skinToneVariations[(index + 1) % skinToneVariations.length];
            return (
              <button
                type="button"
                aria-label="Skin tone"
                title="Skin tone"
                onClick={() => next && setTone(next.skinTone)}
                className="flex size-8 cursor-pointer items-center justify-center rounded-md text-lg hover:bg-hover"
              >
                {skinToneVariations[Math.max(0, index)]?.emoji}
              </button>
            );
          }}
        </EmojiPicker.SkinTone>
      </div>
      <EmojiPicker.Viewport className="relative flex-1 outline-none">
        <EmojiPicker.Loading className="absolute inset-0 flex items-center justify-center text-sm text-ink-muted">
          Loading emoji…
        </EmojiPicker.Loading>
        <EmojiPicker.Empty className="absolute inset-0 flex items-center justify-center text-sm text-ink-muted">
          No emoji found.
        </EmojiPicker.Empty>
        <EmojiPicker.List aria-label="Emoji" className="select-none pb-1" components={components} />
      </EmojiPicker.Viewport>
      <div className="flex h-9 items-center gap-2 border-t border-hair px-2 text-sm text-ink-muted">
        <EmojiPicker.ActiveEmoji>
          {({ emoji }) =>
            emoji ? (
              <>
                <span className="text-xl">{emoji.emoji}</span>
                <span className="truncate">{emoji.label}</span>
              </>
            ) : (
              <span>Pick an emoji…</span>
            )
          }
        </EmojiPicker.ActiveEmoji>
      </div>
    </EmojiPicker.Root>
  );
}

// The emoji a user chose lately and their skin tone, kept per user in local storage so that
// the picker opens with them; signing out removes them with the user's other data.
import { emojiPrefsKey, storageKeys } from "@client/core/session";
import type { EmojiData, SkinTone } from "frimousse";

export const RECENT_LIMIT = 18;
export const RECENT_CATEGORY = { index: -1, label: "Recently used" } as const;

export interface EmojiPrefs {
  recent: string[];
  skinTone: SkinTone;
}

const TONES: readonly SkinTone[] = ["none", "light", "medium-light", "medium", "medium-dark", "dark"];

/** `emoji` first, then the others in the order they were used, at most `limit`. */
export function rememberEmoji(recent: readonly string[], emoji: string, limit = RECENT_LIMIT): string[] {
  return [emoji, ...recent.filter((used) => used !== emoji)].slice(0, limit);
}

/** The picker's data with the recently used emoji as its first category. */
export function withRecent(
  data: EmojiData,
  recent: readonly string[],
  labelOf: (emoji: string) => string | undefined,
): EmojiData {
  const used = recent.flatMap((emoji) => {
    const label = labelOf(emoji);
    // Emoji the data no longer has (or this system cannot draw) are left out.
    return label ? [{ emoji, label, category: RECENT_CATEGORY.index, version: 0, tags: [] }] : [];
  });
  if (used.length === 0) return data;
  return { ...data, emojis: [...used, ...data.emojis], categories: [RECENT_CATEGORY, ...data.categories] };
}

function currentUser(): string | null {
  return typeof localStorage === "undefined" ? null : localStorage.getItem(storageKeys.userId);
}

export function readEmojiPrefs(): EmojiPrefs {
  const user = currentUser();
  const none: EmojiPrefs = { recent: [], skinTone: "none" };
  if (!user) return none;
  try {
    const kept = JSON.parse(
      localStorage.getItem(emojiPrefsKey(user)) ?? "null",
    ) as Partial<EmojiPrefs> | null;
    return {
      recent: Array.isArray(kept?.recent)
        ? kept.recent.filter((e) => typeof e === "string").slice(0, RECENT_LIMIT)
        : [],
      skinTone: TONES.includes(kept?.skinTone as SkinTone) ? (kept?.skinTone as SkinTone) : "none",
    };
  } catch {
    return none;
  }
}

export function writeEmojiPrefs(prefs: EmojiPrefs): void {
  const user = currentUser();
  if (!user) return;
  try {
    localStorage.setItem(emojiPrefsKey(user), JSON.stringify(prefs));
  } catch (error) {
    console.warn("[EmojiPicker] Could not keep the recent emoji:", error);
  }
}

/** Notes an emoji chosen outside the full picker (its quick row). */
export function noteEmojiUsed(emoji: string): void {
  const kept = readEmojiPrefs();
  writeEmojiPrefs({ ...kept, recent: rememberEmoji(kept.recent, emoji) });
}

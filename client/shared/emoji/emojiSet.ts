// The emoji data of the picker and of ":" completion, bundled with the client: this module is
// loaded on first use (see loadEmoji.ts) and no request for it leaves the machine.

import emojis from "emojibase-data/en/data.json";
import messages from "emojibase-data/en/messages.json";
import emojibaseShortcodes from "emojibase-data/en/shortcodes/emojibase.json";
import iamcalShortcodes from "emojibase-data/en/shortcodes/iamcal.json";
import type { EmojiData } from "frimousse";
import type { ShortcodeEntry } from "./shortcodes";

export interface EmojiSet {
  /** The picker's data, in the shape frimousse reads. */
  data: EmojiData;
  /** The same emoji with their short names, in the picker's order. */
  shortcodes: readonly ShortcodeEntry[];
  /** An emoji's label, skin-toned forms included (for recently used ones). */
  labelOf(emoji: string): string | undefined;
}

// frimousse's order of skin tones, by emojibase's tone number.
const TONES = ["none", "light", "medium-light", "medium", "medium-dark", "dark"] as const;

const capitalise = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

const asList = (codes: string | string[] | undefined): string[] =>
  codes === undefined ? [] : Array.isArray(codes) ? codes : [codes];

/**
 * Builds the set from the bundled data, leaving out emoji newer than `supportedVersion`:
 * the system's fonts would draw them as empty boxes.
 */
export function buildEmojiSet(supportedVersion: number): EmojiSet {
  const categories = messages.groups
    .filter((group) => group.key !== "component")
    .map((group) => ({ index: group.order, label: capitalise(group.message) }));
  const skinTones = Object.fromEntries(
    messages.skinTones.map((tone) => [tone.key, capitalise(tone.message)]),
  ) as EmojiData["skinTones"];
  const pickerEmojis: EmojiData["emojis"] = [];
  const shortcodes: ShortcodeEntry[] = [];
  const labels = new Map<string, string>();
  for (const emoji of emojis) {
    if (emoji.group === undefined || emoji.group === 2 || emoji.version > supportedVersion) continue;
    const label = capitalise(emoji.label);
    // Slack's names first, as people who chat know them; emojibase's cover newer emoji.
    const codes = [
      ...new Set([...asList(iamcalShortcodes[emoji.hexcode]), ...asList(emojibaseShortcodes[emoji.hexcode])]),
    ];
    const skins: Record<string, string> = {};
    for (const skin of emoji.skins ?? []) {
      labels.set(skin.emoji, label);
      if (typeof skin.tone === "number" && skin.version <= supportedVersion)
        skins[TONES[skin.tone]] = skin.emoji;
    }
    labels.set(emoji.emoji, label);
    pickerEmojis.push({
      emoji: emoji.emoji,
      category: emoji.group,
      label,
      version: emoji.version,
      // Short names are searched like tags, so "tada" finds the party popper.
      tags: [...new Set([...(emoji.tags ?? []), ...codes])],
      skins: Object.keys(skins).length === 5 ? (skins as EmojiData["emojis"][number]["skins"]) : undefined,
    });
    if (codes.length > 0) shortcodes.push({ emoji: emoji.emoji, label, shortcodes: codes });
  }
  return {
    data: { locale: "en", emojis: pickerEmojis, categories, skinTones },
    shortcodes,
    labelOf: (emoji) => labels.get(emoji) ?? labels.get(emoji.replace(/\uFE0F/g, "")),
  };
}

/** One emoji of each version, newest version first, to find what the system can draw. */
export function versionSamples(): [number, string][] {
  const first = new Map<number, string>();
  for (const emoji of emojis)
    if (emoji.group !== undefined && !first.has(emoji.version)) first.set(emoji.version, emoji.emoji);
  return [...first].sort((a, b) => b[0] - a[0]);
}

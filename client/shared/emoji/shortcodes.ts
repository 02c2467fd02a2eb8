// Matching what follows ":" in the editor against the emoji's short names. Free of the data
// and of the editor: the data module builds the entries, the editor asks.

/** One emoji with its short names, the most familiar first. */
export interface ShortcodeEntry {
  emoji: string;
  label: string;
  shortcodes: readonly string[];
}

/** One row of the ":" list: the emoji and the short name that matched. */
export interface ShortcodeMatch {
  id: string;
  emoji: string;
  shortcode: string;
  label: string;
}

/** The fewest letters after ":" that open the list, so "10:30" or ":)" stay text. */
export const SHORTCODE_MIN_QUERY = 2;
export const SHORTCODE_LIMIT = 8;

const SHORTCODE_CHARS = /^[a-z0-9_+-]+$/;

// How well a short name fits: whole name, then its start, then the start of one of its words.
function rank(shortcode: string, needle: string): number {
  if (shortcode === needle) return 0;
  if (shortcode.startsWith(needle)) return 1;
  if (shortcode.split(/[_-]/).some((word, i) => i > 0 && word.startsWith(needle))) return 2;
  return -1;
}

/**
 * The emoji whose short names fit `query` (letters typed after ":"), best fit first, then in
 * the data's order; each emoji once, under its best-fitting name.
 */
export function matchShortcodes(
  entries: readonly ShortcodeEntry[],
  query: string,
  limit = SHORTCODE_LIMIT,
): ShortcodeMatch[] {
  const needle = query.toLowerCase();
  if (needle.length < SHORTCODE_MIN_QUERY || !SHORTCODE_CHARS.test(needle)) return [];
  const found: { match: ShortcodeMatch; rank: number; length: number; position: number }[] = [];
  entries.forEach((entry, position) => {
    let best: { shortcode: string; rank: number } | null = null;
    for (const shortcode of entry.shortcodes) {
      const fit = rank(shortcode, needle);
      if (fit >= 0 && (!best || fit < best.rank)) best = { shortcode, rank: fit };
    }
    if (!best) return;
    found.push({
      match: { id: entry.emoji, emoji: entry.emoji, shortcode: best.shortcode, label: entry.label },
      rank: best.rank,
      length: best.shortcode.length,
      position,
    });
  });
  return found
    .sort((a, b) => a.rank - b.rank || a.length - b.length || a.position - b.position)
    .slice(0, limit)
    .map(({ match }) => match);
}

/** The emoji a whole short name stands for (":tada:" typed out), if any. */
export function emojiForShortcode(entries: readonly ShortcodeEntry[], shortcode: string): string | null {
  const needle = shortcode.toLowerCase();
  return entries.find((entry) => entry.shortcodes.includes(needle))?.emoji ?? null;
}

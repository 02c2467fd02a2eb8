// What the quick switcher offers and in which order: channels, direct messages and people,
// matched loosely (the letters in order) and the ones chosen lately first.

export type SwitchKind = "channel" | "dm" | "person";

export interface SwitchItem {
  kind: SwitchKind;
  /** The channel's identifier, or the member's for a person without a direct message. */
  id: string;
  label: string;
  /** A second line: a description or an e-mail. */
  detail?: string;
}

const RECENT_KEY = "quickSwitcherRecent";
const RECENT_LIMIT = 20;

/** How well `query` matches `text`: null for no match, higher for a closer one. */
export function matchScore(query: string, text: string): number | null {
  const q = query.trim().toLowerCase().replace(/^[#@]/, "");
  const t = text.toLowerCase();
  if (!q) return 0;
  if (t === q) return 1000;
  if (t.startsWith(q)) return 900 - (t.length - q.length);
  const word = t.search(new RegExp(`(^|[\\s\\-_.@])${escapeRegExp(q)}`));
  if (word >= 0) return 700 - word;
  const inside = t.indexOf(q);
  if (inside >= 0) return 500 - inside;
  // The letters in order: fewer and shorter gaps rank higher, word starts count extra.
  let score = 300;
  let at = -1;
  for (const letter of q) {
    const next = t.indexOf(letter, at + 1);
    if (next < 0) return null;
    if (next > at + 1) score -= Math.min(next - at - 1, 10) * 3;
    if (next === 0 || /[\s\-_.@]/.test(t[next - 1] ?? "")) score += 5;
    at = next;
  }
  return Math.max(score, 1);
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

const KIND_ORDER: Record<SwitchKind, number> = { channel: 0, dm: 1, person: 2 };

/**
 * The items matching `query`, best first. Without a query the recent ones lead in the
 * order they were chosen, then the rest as given. With one, closeness decides and a recent
 * item wins among near-equal ones.
 */
export function rankSwitchItems(
  items: readonly SwitchItem[],
  query: string,
  recent: readonly string[],
  limit = 30,
): SwitchItem[] {
  const recency = (item: SwitchItem) => {
    const index = recent.indexOf(item.id);
    return index < 0 ? 0 : RECENT_LIMIT - index;
  };
  const scored: Array<{ item: SwitchItem; score: number; index: number }> = [];
  items.forEach((item, index) => {
    const base = matchScore(query, item.label);
    const byDetail = item.detail ? matchScore(query, item.detail) : null;
    const best = base ?? (byDetail === null ? null : byDetail / 2);
    if (best === null) return;
    const score = query.trim() ? best + recency(item) * 4 : recency(item);
    scored.push({ item, score, index });
  });
  scored.sort(
    (a, b) => b.score - a.score || KIND_ORDER[a.item.kind] - KIND_ORDER[b.item.kind] || a.index - b.index,
  );
  return scored.slice(0, limit).map((entry) => entry.item);
}

export function readRecent(): string[] {
  try {
    const value = JSON.parse(localStorage.getItem(RECENT_KEY) ?? "[]");
    return Array.isArray(value) ? value.filter((id): id is string => typeof id === "string") : [];
  } catch {
    return [];
  }
}

export function rememberRecent(id: string): void {
  const next = [id, ...readRecent().filter((other) => other !== id)].slice(0, RECENT_LIMIT);
  localStorage.setItem(RECENT_KEY, JSON.stringify(next));
}

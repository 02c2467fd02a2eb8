// What the search field asks the service for and how a hit reads: the filters typed beside
// the words ("in:#channel", "from:@person"), and a snippet of the hit's text with the words
// it matched marked as ranges (rendered as elements, never as markup).

export interface ParsedSearch {
  /** The words every hit holds, as typed. */
  words: string[];
  /** The channel named by `in:#name`, without the "#". */
  channel: string | null;
  /** The person named by `from:@name`, without the "@". */
  person: string | null;
}

const FILTER = /^(in|from):(.*)$/i;

/** The words and filters of a query; a later filter of the same kind replaces an earlier one. */
export function parseSearchQuery(query: string): ParsedSearch {
  const out: ParsedSearch = { words: [], channel: null, person: null };
  for (const token of query.split(/\s+/)) {
    if (!token) continue;
    const filter = FILTER.exec(token);
    if (!filter) {
      out.words.push(token);
      continue;
    }
    const kind = (filter[1] ?? "").toLowerCase();
    const name = (filter[2] ?? "").replace(kind === "in" ? /^#/ : /^@/, "");
    // "in:" alone is a filter still being typed: it narrows nothing yet.
    if (!name) continue;
    if (kind === "in") out.channel = name;
    else out.person = name;
  }
  return out;
}

export interface SearchChannel {
  id: string;
  name: string;
}

export interface SearchPerson {
  id: string;
  email: string;
  firstName: string;
  lastName: string;
}

export interface ResolvedSearch {
  words: string[];
  channelId?: string;
  userId?: string;
  /** Filters that name no channel or person here, as typed ("#nowhere", "@nobody"). */
  unknown: string[];
}

const fold = (text: string) => text.toLowerCase().replace(/\s+/g, "");

/**
 * The person a name means: "me", an address, its part before the "@", the full name written
 * without spaces, or a first name that only one person has.
 */
export function findPerson(
  name: string,
  people: readonly SearchPerson[],
  currentUserId: string | null,
): SearchPerson | null {
  const wanted = fold(name);
  if (wanted === "me" && currentUserId) return people.find((p) => p.id === currentUserId) ?? null;
  const exact = people.find(
    (p) =>
      fold(p.email) === wanted ||
      fold(p.email.split("@")[0] ?? "") === wanted ||
      fold(`${p.firstName}${p.lastName}`) === wanted,
  );
  if (exact) return exact;
  const byFirst = people.filter((p) => p.firstName && fold(p.firstName) === wanted);
  return byFirst.length === 1 ? (byFirst[0] ?? null) : null;
}

export function resolveSearch(
  parsed: ParsedSearch,
  channels: readonly SearchChannel[],
  people: readonly SearchPerson[],
  currentUserId: string | null,
): ResolvedSearch {
  const out: ResolvedSearch = { words: parsed.words, unknown: [] };
  if (parsed.channel !== null) {
    const wanted = parsed.channel.toLowerCase();
    const channel = channels.find((c) => c.name.toLowerCase() === wanted);
    if (channel) out.channelId = channel.id;
    else out.unknown.push(`#${parsed.channel}`);
  }
  if (parsed.person !== null) {
    const person = findPerson(parsed.person, people, currentUserId);
    if (person) out.userId = person.id;
    else out.unknown.push(`@${parsed.person}`);
  }
  return out;
}

/** Whether the query asks the service for anything: a word of two letters or a filter. */
export function isSearchable(resolved: ResolvedSearch): boolean {
  if (resolved.unknown.length > 0) return false;
  if (resolved.channelId || resolved.userId) return true;
  return resolved.words.join(" ").length >= 2;
}

// Elements that end a line or a cell when shown: their text must not run into a neighbour's.
const BREAKS = new Set([
  "ADDRESS",
  "BLOCKQUOTE",
  "BR",
  "DD",
  "DIV",
  "DL",
  "DT",
  "FIGCAPTION",
  "FIGURE",
  "H1",
  "H2",
  "H3",
  "H4",
  "H5",
  "H6",
  "HR",
  "LI",
  "OL",
  "P",
  "PRE",
  "SECTION",
  "TABLE",
  "TD",
  "TH",
  "TR",
  "UL",
]);

/** A message's visible text on one line: blocks and line breaks become spaces, entities text. */
export function snippetText(html: string): string {
  if (!html) return "";
  // A parsed document runs and loads nothing; only its text is read.
  const root = new DOMParser().parseFromString(html, "text/html").body;
  const parts: string[] = [];
  const walk = (node: Node) => {
    for (let child = node.firstChild; child; child = child.nextSibling) {
      if (child.nodeType === 3) parts.push(child.nodeValue ?? "");
      else if (child.nodeType === 1) {
        const name = (child as Element).tagName;
        if (name === "SCRIPT" || name === "STYLE" || name === "TEMPLATE") continue;
        const breaks = BREAKS.has(name);
        if (breaks) parts.push(" ");
        walk(child);
        if (breaks) parts.push(" ");
      }
    }
  };
  walk(root);
  return parts.join("").replace(/\s+/g, " ").trim();
}

export interface SnippetPart {
  text: string;
  marked: boolean;
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

/** Where the words occur in `text`, ignoring case, merged where they touch or overlap. */
export function matchRanges(text: string, words: readonly string[]): Array<[number, number]> {
  const ranges: Array<[number, number]> = [];
  for (const word of words) {
    if (!word) continue;
    for (const match of text.matchAll(new RegExp(escapeRegExp(word), "giu")))
      ranges.push([match.index, match.index + match[0].length]);
  }
  ranges.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  const merged: Array<[number, number]> = [];
  for (const range of ranges) {
    const last = merged[merged.length - 1];
    if (last && range[0] <= last[1]) last[1] = Math.max(last[1], range[1]);
    else merged.push([range[0], range[1]]);
  }
  return merged;
}

const SNIPPET_CHARS = 160;
const LEAD_CHARS = 40;

/**
 * The part of `text` worth showing for a hit, cut at spaces with "…" where it is cut, and
 * split into plain and marked parts. A long text is shown from a little before the first
 * matched word.
 */
export function snippetParts(
  text: string,
  words: readonly string[],
  maxChars = SNIPPET_CHARS,
): SnippetPart[] {
  const ranges = matchRanges(text, words);
  let start = 0;
  let end = text.length;
  if (text.length > maxChars) {
    const first = ranges[0]?.[0] ?? 0;
    if (first > LEAD_CHARS) {
      const space = text.lastIndexOf(" ", first - LEAD_CHARS);
      start = Math.min(space < 0 ? first - LEAD_CHARS : space + 1, first);
    }
    end = Math.min(text.length, start + maxChars);
    if (end < text.length) {
      const space = text.lastIndexOf(" ", end);
      if (space > start) end = space;
    }
  }
  const parts: SnippetPart[] = [];
  const push = (from: number, to: number, marked: boolean) => {
    if (to > from) parts.push({ text: text.slice(from, to), marked });
  };
  let at = start;
  for (const [from, to] of ranges) {
    if (to <= start || from >= end) continue;
    const a = Math.max(from, start);
    const b = Math.min(to, end);
    push(at, a, false);
    push(a, b, true);
    at = b;
  }
  push(at, end, false);
  if (start > 0) parts.unshift({ text: "…", marked: false });
  if (end < text.length) parts.push({ text: "…", marked: false });
  return parts;
}

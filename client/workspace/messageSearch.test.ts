import { describe, expect, it } from "vitest";
import {
  isSearchable,
  matchRanges,
  parseSearchQuery,
  resolveSearch,
  type SearchPerson,
  snippetParts,
  snippetText,
} from "./messageSearch";

const channels = [
  { id: "c-general", name: "general" },
  { id: "c-eng", name: "Engineering" },
];
const people: SearchPerson[] = [
  { id: "u-dana", email: "dana@example.com", firstName: "Dana", lastName: "Reyes" },
  { id: "u-sam", email: "sam.okafor@example.com", firstName: "Sam", lastName: "Okafor" },
  { id: "u-sam2", email: "samuel@example.com", firstName: "Sam", lastName: "Lee" },
];

describe("search filters", () => {
  it.each([
    ["words only", "deploy  notes", { words: ["deploy", "notes"], channel: null, person: null }],
    ["a channel", "in:#general deploy", { words: ["deploy"], channel: "general", person: null }],
    ["a channel without #", "deploy in:general", { words: ["deploy"], channel: "general", person: null }],
    ["a person", "from:@dana", { words: [], channel: null, person: "dana" }],
    ["both, any case", "IN:#eng FROM:@Sam x", { words: ["x"], channel: "eng", person: "Sam" }],
    ["a filter still being typed", "in: from:@ deploy", { words: ["deploy"], channel: null, person: null }],
    ["the later one wins", "in:#a in:#b", { words: [], channel: "b", person: null }],
    [
      "a word that only contains a colon",
      "note:in:#x",
      { words: ["note:in:#x"], channel: null, person: null },
    ],
  ])("%s", (_name, query, expected) => {
    expect(parseSearchQuery(query)).toEqual(expected);
  });

  it.each([
    ["a channel by name, any case", "in:#engineering", { channelId: "c-eng" }],
    ["a person by address", "from:@sam.okafor@example.com", { userId: "u-sam" }],
    ["a person by the address's first part", "from:@dana", { userId: "u-dana" }],
    ["a person by full name without spaces", "from:@SamLee", { userId: "u-sam2" }],
    ["a first name only one person has", "from:@Dana", { userId: "u-dana" }],
    ["me", "from:@me", { userId: "u-sam" }],
    ["a first name two people share", "from:@sam", { unknown: ["@sam"] }],
    ["nothing by that name", "in:#nowhere from:@nobody", { unknown: ["#nowhere", "@nobody"] }],
  ])("resolves %s", (_name, query, expected) => {
    const resolved = resolveSearch(parseSearchQuery(query), channels, people, "u-sam");
    expect(resolved).toEqual({ words: [], unknown: [], ...expected });
  });

  it.each([
    ["one letter", "d", false],
    ["two letters", "de", true],
    ["a filter alone", "from:@dana", true],
    ["an unknown filter with words", "deploy in:#nowhere", false],
  ])("%s searchable: %s", (_name, query, expected) => {
    expect(isSearchable(resolveSearch(parseSearchQuery(query), channels, people, null))).toBe(expected);
  });
});

describe("snippets", () => {
  it.each([
    ["paragraphs keep a space between them", "<p>changelog</p><p>Tag v2</p>", "changelog Tag v2"],
    ["a line break is a space", "one<br>two", "one two"],
    ["list items and headings", "<h2>Plan</h2><ul><li>a</li><li>b</li></ul>", "Plan a b"],
    ["inline marks join nothing", "<p>re<strong>lease</strong> <em>notes</em></p>", "release notes"],
    [
      "entities become text",
      "<p>Tom &amp; Jerry &lt;3 &quot;hi&quot; &#x1F389;</p>",
      'Tom & Jerry <3 "hi" 🎉',
    ],
    ["markup in the text stays text", "<p>&lt;b&gt;not bold&lt;/b&gt;</p>", "<b>not bold</b>"],
    ["scripts and styles are not text", "<p>a</p><script>alert(1)</script><style>p{}</style>", "a"],
    ["runs of blanks collapse", "<p>  a \n\t b  </p>", "a b"],
    ["a mention keeps its label", '<p>hi <span data-type="mention">@Dana</span>!</p>', "hi @Dana!"],
    ["nothing", "", ""],
  ])("%s", (_name, html, expected) => {
    expect(snippetText(html)).toBe(expected);
  });

  it.each([
    [
      "every occurrence, any case",
      "Deploy the deploy",
      ["deploy"],
      [
        [0, 6],
        [11, 17],
      ],
    ],
    ["inside a word, as the service matches", "redeployed", ["deploy"], [[2, 8]]],
    ["overlapping words merge", "changelog", ["change", "gelog"], [[0, 9]]],
    [
      "pattern characters are literal",
      "a (b) a.b",
      ["(b)", "a.b"],
      [
        [2, 5],
        [6, 9],
      ],
    ],
    ["no words, no marks", "text", [], []],
  ])("marks %s", (_name, text, words, expected) => {
    expect(matchRanges(text, words)).toEqual(expected);
  });

  const shown = (parts: ReturnType<typeof snippetParts>) =>
    parts.map((p) => (p.marked ? `[${p.text}]` : p.text)).join("");

  it.each([
    [
      "a short text whole, its words marked",
      "Tom & Jerry deploy",
      ["deploy", "tom"],
      "[Tom] & Jerry [deploy]",
    ],
    ["markup-like text stays text beside a mark", "<b>x</b> deploy", ["deploy"], "<b>x</b> [deploy]"],
    ["nothing marked when nothing matches", "plain words", ["zzz"], "plain words"],
  ])("%s", (_name, text, words, expected) => {
    expect(shown(snippetParts(text, words))).toBe(expected);
  });

  it("a long text is cut at spaces around the first match, with … where cut", () => {
    const before = Array.from({ length: 30 }, (_, i) => `word${i}`).join(" ");
    const after = Array.from({ length: 30 }, (_, i) => `tail${i}`).join(" ");
    const text = `${before} needle ${after}`;
    const parts = snippetParts(text, ["needle"], 80);
    const out = shown(parts);
    expect(out.startsWith("…")).toBe(true);
    expect(out.endsWith("…")).toBe(true);
    expect(out).toContain("[needle]");
    // Cut between words, never inside one.
    const body = out.slice(1, -1).replace(/[[\]]/g, "");
    expect(text).toContain(body);
    expect(body.split(" ").every((w) => text.split(" ").includes(w))).toBe(true);
    expect(body.length).toBeLessThanOrEqual(80);
  });

  it("a long text whose match comes first starts at its beginning", () => {
    const text = `needle ${"x ".repeat(200)}`.trim();
    const out = shown(snippetParts(text, ["needle"], 50));
    expect(out.startsWith("[needle]")).toBe(true);
    expect(out.endsWith("…")).toBe(true);
  });
});

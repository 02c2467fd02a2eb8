import { describe, expect, it } from "vitest";
import { matchScore, rankSwitchItems, type SwitchItem } from "./quickSwitch";

const items: SwitchItem[] = [
  { kind: "channel", id: "c-general", label: "general", detail: "Company news" },
  { kind: "channel", id: "c-eng", label: "engineering" },
  { kind: "channel", id: "c-design", label: "design-reviews" },
  { kind: "channel", id: "c-random", label: "random" },
  { kind: "dm", id: "d-ann", label: "Ann Lee", detail: "ann@example.com" },
  { kind: "person", id: "u-gene", label: "Gene Ralston", detail: "gene@example.com" },
  { kind: "person", id: "u-rev", label: "Eve Green", detail: "eve@example.com" },
];
const ids = (query: string, recent: string[] = []) => rankSwitchItems(items, query, recent).map((i) => i.id);

describe("quick switcher ranking", () => {
  it.each([
    [
      "no query: the given order",
      "",
      [],
      ["c-general", "c-eng", "c-design", "c-random", "d-ann", "u-gene", "u-rev"],
    ],
    [
      "no query: recent first, latest first",
      "",
      ["d-ann", "c-random"],
      ["d-ann", "c-random", "c-general", "c-eng", "c-design", "u-gene", "u-rev"],
    ],
    [
      "a prefix beats a word start beats letters in order",
      "gen",
      [],
      ["c-general", "u-gene", "u-rev", "c-eng"],
    ],
    ["a word start inside the name", "rev", [], ["c-design"]],
    ["letters in order, gaps allowed", "dsgn", [], ["c-design"]],
    ["case and a leading # or @ are ignored", "#ENG", [], ["c-eng"]],
    ["the e-mail finds a person, below name matches", "ann@", [], ["d-ann"]],
    [
      "among near-equal matches the recent one leads",
      "gen",
      ["c-eng"],
      ["c-general", "u-gene", "c-eng", "u-rev"],
    ],
    ["nothing matches", "zzz", [], []],
  ])("%s", (_, query, recent, expected) => {
    expect(ids(query, recent)).toEqual(expected);
  });

  it("scores an exact name highest and refuses letters out of order", () => {
    expect(matchScore("random", "random")).toBeGreaterThan(matchScore("rand", "random") ?? 0);
    expect(matchScore("mdr", "random")).toBeNull();
  });
});

import { describe, expect, it } from "vitest";
import { buildEmojiSet } from "./emojiSet";
import { RECENT_CATEGORY, rememberEmoji, withRecent } from "./recentEmoji";
import { emojiForShortcode, matchShortcodes, type ShortcodeEntry } from "./shortcodes";

const entries: ShortcodeEntry[] = [
  { emoji: "😀", label: "Grinning face", shortcodes: ["grinning", "grinning_face"] },
  { emoji: "🎉", label: "Party popper", shortcodes: ["tada", "party_popper"] },
  { emoji: "🥳", label: "Partying face", shortcodes: ["partying_face"] },
  { emoji: "👍", label: "Thumbs up", shortcodes: ["+1", "thumbsup"] },
  { emoji: "🫶", label: "Heart hands", shortcodes: ["heart_hands"] },
  { emoji: "❤️", label: "Red heart", shortcodes: ["heart"] },
];

describe("matching short names", () => {
  it.each([
    ["a start of a name", "tad", ["🎉 tada"]],
    ["a whole name before longer ones", "heart", ["❤️ heart", "🫶 heart_hands"]],
    ["a word inside a name, each emoji once", "party", ["🎉 party_popper", "🥳 partying_face"]],
    ["a later word of a name", "face", ["😀 grinning_face", "🥳 partying_face"]],
    ["capitals as small letters", "TADA", ["🎉 tada"]],
    ["signs that names hold", "+1", ["👍 +1"]],
    ['one letter is too few (":)", "10:3")', "t", []],
    ["what no name holds", "zz", []],
    ["characters names never hold", "ta da", []],
    ["the middle of a word", "ada", []],
  ])("%s", (_name, query, expected) => {
    expect(matchShortcodes(entries, query).map((m) => `${m.emoji} ${m.shortcode}`)).toEqual(expected);
  });

  it("stops at the limit and finds a whole name typed out", () => {
    expect(matchShortcodes(entries, "he", 1)).toHaveLength(1);
    expect([emojiForShortcode(entries, "tada"), emojiForShortcode(entries, "tad")]).toEqual(["🎉", null]);
  });

  it("knows the usual names in the bundled data", () => {
    const set = buildEmojiSet(Number.POSITIVE_INFINITY);
    expect(matchShortcodes(set.shortcodes, "tada")[0]?.emoji).toBe("🎉");
    expect(emojiForShortcode(set.shortcodes, "thumbsup")).toBe("👍");
    expect(set.data.emojis.find((e) => e.emoji === "👍")?.skins?.dark).toBe("👍🏿");
    // Search in the picker finds an emoji by its short name too.
    expect(set.data.emojis.find((e) => e.emoji === "🎉")?.tags).toContain("tada");
    expect(set.data.categories.map((c) => c.label)).not.toContain("Components");
  });

  it("leaves out emoji newer than the system draws", () => {
    const all = buildEmojiSet(Number.POSITIVE_INFINITY);
    const old = buildEmojiSet(13);
    expect(old.data.emojis.length).toBeLessThan(all.data.emojis.length);
    expect(old.data.emojis.every((e) => e.version <= 13)).toBe(true);
    expect(old.shortcodes.some((e) => e.emoji === "🫶")).toBe(false);
  });
});

describe("recently used emoji", () => {
  it.each([
    ["a new one goes first", ["👍", "🎉"], "🔥", 5, ["🔥", "👍", "🎉"]],
    ["a used one moves to the front", ["👍", "🎉", "🔥"], "🔥", 5, ["🔥", "👍", "🎉"]],
    ["the oldest falls off at the limit", ["a", "b", "c"], "d", 3, ["d", "a", "b"]],
  ])("%s", (_name, recent, emoji, limit, expected) => {
    expect(rememberEmoji(recent, emoji, limit)).toEqual(expected);
  });

  it("lists them as the picker's first category, leaving out what the data lacks", () => {
    const set = buildEmojiSet(Number.POSITIVE_INFINITY);
    const data = withRecent(set.data, ["👍🏽", "not an emoji", "🎉"], set.labelOf);
    expect(data.categories[0]).toEqual(RECENT_CATEGORY);
    expect(data.emojis.slice(0, 2).map((e) => [e.emoji, e.label, e.category])).toEqual([
      ["👍🏽", "Thumbs up", -1],
      ["🎉", "Party popper", -1],
    ]);
    expect(withRecent(set.data, [], set.labelOf)).toBe(set.data);
  });
});

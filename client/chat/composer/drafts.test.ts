import { describe, expect, it } from "vitest";
import { ComposerDrafts, type DraftBacking } from "./drafts";

/** A backing that records what it is told, starting from what it was given. */
function backing(kept: [string, string][] = []) {
  const saved: [string, string][] = [];
  const port: DraftBacking = {
    load: () => kept,
    save: (channelId, html) => void saved.push([channelId, html]),
  };
  return { port, saved };
}

describe("composer drafts", () => {
  it("keeps one draft per channel and tells listeners of real changes only", () => {
    const drafts = new ComposerDrafts();
    let heard = 0;
    drafts.subscribe(() => heard++);
    drafts.set("c1", "<p>one</p>");
    drafts.set("c2", "<p>two</p>");
    drafts.set("c1", "<p>one</p>");
    expect([drafts.text("c1"), drafts.text("c2"), drafts.text("c3")]).toEqual([
      "<p>one</p>",
      "<p>two</p>",
      "",
    ]);
    expect(heard).toBe(2);

    const before = drafts.getSnapshot();
    drafts.set("c1", "");
    expect(drafts.getSnapshot().has("c1")).toBe(false);
    // Snapshots are replaced, never changed in place.
    expect(before.get("c1")).toBe("<p>one</p>");
    drafts.clearAll();
    expect(drafts.getSnapshot().size).toBe(0);
    expect(heard).toBe(4);
  });

  it("starts from a backing's drafts and tells it every change, a cleared session included", () => {
    const { port, saved } = backing([["c1", "<p>kept</p>"]]);
    const drafts = new ComposerDrafts(port);
    expect(drafts.text("c1")).toBe("<p>kept</p>");
    drafts.set("c2", "<p>new</p>");
    drafts.set("c2", "<p>new</p>");
    drafts.clearAll();
    expect(saved).toEqual([
      ["c2", "<p>new</p>"],
      ["c1", ""],
      ["c2", ""],
    ]);
  });
});

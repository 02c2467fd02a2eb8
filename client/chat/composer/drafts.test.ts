import { describe, expect, it, vi } from "vitest";
import {
  ComposerDrafts,
  channelsWithDrafts,
  type DraftBacking,
  type DraftStorage,
  storedDrafts,
  threadDraftKey,
} from "./drafts";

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

/** Local storage as the page has it: keys in insertion order. */
function memoryStorage(entries: [string, string][] = []): DraftStorage {
  const map = new Map(entries);
  return {
    get length() {
      return map.size;
    },
    key: (index) => [...map.keys()][index] ?? null,
    getItem: (key) => map.get(key) ?? null,
    setItem: (key, value) => void map.set(key, String(value)),
    removeItem: (key) => void map.delete(key),
  };
}

describe("drafts kept in local storage", () => {
  const kept: [string, string][] = [
    ["draft:u1:o1:c1", "<p>mine</p>"],
    ["draft:u1:o1:c1/thread/m9", "<p>my reply</p>"],
    ["draft:u1:o2:c7", "<p>other workspace</p>"],
    ["draft:u2:o1:c1", "<p>someone else's</p>"],
    ["outbox:u1:o1", "[]"],
  ];

  it.each([
    ["the user in the workspace", "u1", "o1", { c1: "<p>mine</p>", "c1/thread/m9": "<p>my reply</p>" }],
    ["the same user elsewhere", "u1", "o2", { c7: "<p>other workspace</p>" }],
    ["another user in the same workspace", "u2", "o1", { c1: "<p>someone else's</p>" }],
    ["a user with none", "u3", "o1", {}],
  ])("%s reads only their own", (_name, user, org, expected) => {
    const drafts = new ComposerDrafts(storedDrafts(memoryStorage(kept), user, org));
    expect(Object.fromEntries(drafts.getSnapshot())).toEqual(expected);
  });

  it("writes each change under its own key and survives a new store (a restart)", () => {
    const storage = memoryStorage(kept);
    const first = new ComposerDrafts(storedDrafts(storage, "u1", "o1"));
    first.set("c2", "<p>new</p>");
    first.set(threadDraftKey("c1", "m9"), "");
    const again = new ComposerDrafts(storedDrafts(storage, "u1", "o1"));
    expect(Object.fromEntries(again.getSnapshot())).toEqual({ c1: "<p>mine</p>", c2: "<p>new</p>" });
    expect(storage.getItem("draft:u1:o1:c2")).toBe("<p>new</p>");
    expect(storage.getItem("draft:u2:o1:c1")).toBe("<p>someone else's</p>");
  });

  it("switches workspace without erasing what the last one kept", () => {
    const storage = memoryStorage(kept);
    const drafts = new ComposerDrafts(storedDrafts(storage, "u1", "o1"));
    drafts.attach(storedDrafts(storage, "u1", "o2"));
    expect(drafts.text("c1")).toBe("");
    expect(drafts.text("c7")).toBe("<p>other workspace</p>");
    drafts.attach(null);
    expect(drafts.getSnapshot().size).toBe(0);
    expect(storage.getItem("draft:u1:o1:c1")).toBe("<p>mine</p>");
  });

  it("keeps a draft for the run when storage refuses it", () => {
    const storage = memoryStorage();
    storage.setItem = () => {
      throw new DOMException("full", "QuotaExceededError");
    };
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const drafts = new ComposerDrafts(storedDrafts(storage, "u1", "o1"));
    drafts.set("c1", "<p>still here</p>");
    expect(drafts.text("c1")).toBe("<p>still here</p>");
    expect(warn).toHaveBeenCalled();
    warn.mockRestore();
  });

  it("marks a channel for its own draft and for its threads' drafts", () => {
    const drafts = new Map([
      ["c1", "<p>a</p>"],
      [threadDraftKey("c2", "m1"), "<p>b</p>"],
      [threadDraftKey("c2", "m2"), "<p>c</p>"],
    ]);
    expect([...channelsWithDrafts(drafts)]).toEqual(["c1", "c2"]);
  });
});

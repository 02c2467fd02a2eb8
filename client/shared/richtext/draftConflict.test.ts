import { describe, expect, it } from "vitest";
import {
  type DraftState,
  editDraft,
  isDirty,
  keepYours,
  startDraft,
  storedChanged,
  takeTheirs,
} from "./draftConflict";

const blankOrEqual = (a: string, b: string) =>
  a === b || (a.replace(/<[^>]*>/g, "") === "" && b.replace(/<[^>]*>/g, "") === "");

describe("a draft against its stored text", () => {
  const typed = (base: string, draft: string): DraftState => editDraft(startDraft(base), draft);

  it.each<[string, DraftState, string, DraftState]>([
    ["nothing typed: the editor follows", startDraft("<p>A</p>"), "<p>B</p>", startDraft("<p>B</p>")],
    [
      "text typed: it stays and theirs waits",
      typed("<p>A</p>", "<p>Mine</p>"),
      "<p>B</p>",
      { base: "<p>A</p>", draft: "<p>Mine</p>", theirs: { text: "<p>B</p>", by: "Dana" } },
    ],
    [
      "they wrote what was typed: nothing to choose",
      typed("<p>A</p>", "<p>Same</p>"),
      "<p>Same</p>",
      { base: "<p>Same</p>", draft: "<p>Same</p>", theirs: null },
    ],
    [
      "a later change replaces the waiting one",
      { base: "<p>A</p>", draft: "<p>Mine</p>", theirs: { text: "<p>B</p>", by: "Eve" } },
      "<p>C</p>",
      { base: "<p>A</p>", draft: "<p>Mine</p>", theirs: { text: "<p>C</p>", by: "Dana" } },
    ],
    [
      "back to where the draft started: the notice goes",
      { base: "<p>A</p>", draft: "<p>Mine</p>", theirs: { text: "<p>B</p>", by: "Eve" } },
      "<p>A</p>",
      { base: "<p>A</p>", draft: "<p>Mine</p>", theirs: null },
    ],
  ])("%s", (_case, state, stored, expected) => {
    expect(storedChanged(state, stored, "Dana")).toEqual(expected);
  });

  it("an unchanged stored text, or the one already waiting, changes nothing", () => {
    const waiting: DraftState = { base: "a", draft: "mine", theirs: { text: "b", by: "Eve" } };
    expect(storedChanged(waiting, "b", "Dana")).toBe(waiting);
    const clean = startDraft("a");
    expect(storedChanged(clean, "a", "Dana")).toBe(clean);
  });

  it("blank texts count as the same when the form says so", () => {
    const emptied = typed("<p>Notes</p>", "<p></p>");
    expect(storedChanged(emptied, "", "Dana", blankOrEqual).theirs).toBeNull();
    const fresh = editDraft(startDraft(""), "<p></p>");
    expect(isDirty(fresh, blankOrEqual)).toBe(false);
    expect(storedChanged(fresh, "<p>Theirs</p>", "Dana", blankOrEqual)).toEqual(startDraft("<p>Theirs</p>"));
  });

  it("use theirs takes their text; keep yours sets it aside and keeps the draft over it", () => {
    const conflict = storedChanged(typed("<p>A</p>", "<p>Mine</p>"), "<p>B</p>", "Dana");
    expect(takeTheirs(conflict)).toEqual(startDraft("<p>B</p>"));
    const kept = keepYours(conflict);
    expect(kept).toEqual({ base: "<p>B</p>", draft: "<p>Mine</p>", theirs: null });
    expect(isDirty(kept)).toBe(true);
    // Seen once, the same text does not ask again; a newer one does.
    expect(storedChanged(kept, "<p>B</p>", "Dana")).toBe(kept);
    expect(storedChanged(kept, "<p>C</p>", "Dana").theirs).toEqual({ text: "<p>C</p>", by: "Dana" });
    // Without a waiting text both choices change nothing.
    const clean = startDraft("x");
    expect(takeTheirs(clean)).toBe(clean);
    expect(keepYours(clean)).toBe(clean);
  });
});

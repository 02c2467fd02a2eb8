import { describe, expect, it } from "vitest";
import {
  CardDetailsController,
  checklistPercent,
  isBlankRichText,
  isMatchingChecklist,
  timeAgo,
} from "./cardDetails";
import type { TaskCardDetails, TaskChecklist, TaskLabel } from "./types";

const label = (id: string, name = id): TaskLabel => ({
  id,
  boardId: "b",
  name,
  color: "#3d7a57",
  createdBy: "me",
  createdAt: 1,
  updatedAt: 1,
});
const checklist = (id: string, fields: Partial<TaskChecklist> = {}): TaskChecklist => ({
  id,
  cardId: "c",
  title: "Checklist",
  position: 1024,
  createdBy: "me",
  createdAt: 1_000_000,
  updatedAt: 1_000_000,
  items: [],
  ...fields,
});
const details = (fields: Partial<TaskCardDetails> = {}): TaskCardDetails => ({
  labels: [],
  availableLabels: [label("red"), label("blue")],
  checklists: [],
  attachments: [],
  comments: [],
  activities: [],
  ...fields,
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// An API whose every answer the test releases by hand.
function setup() {
  const calls: { name: string; answer: ReturnType<typeof deferred<{ details: TaskCardDetails }>> }[] = [];
  const call = (name: string) => () => {
    const answer = deferred<{ details: TaskCardDetails }>();
    calls.push({ name, answer });
    return answer.promise;
  };
  const api = new Proxy({}, { get: (_t, name: string) => call(name) }) as never;
  const controller = new CardDetailsController(
    { cardId: "c", boardId: "b", userId: "me" },
    api,
    () => 1_000_000,
  );
  const last = () => calls[calls.length - 1].answer;
  const shown = () => controller.getSnapshot().shown;
  return { controller, calls, last, shown };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("the pending overlay", () => {
  it.each([
    {
      name: "pending changes apply in order over the last server details",
      async run(t: ReturnType<typeof setup>) {
        void t.controller.addLabel("red");
        void t.controller.addLabel("blue");
        expect(t.shown()?.labels.map((l) => l.id)).toEqual(["red", "blue"]);
        // The first answer holds only its own change: the second still shows on top.
        t.calls[1].answer.resolve({ details: details({ labels: [label("red")] }) });
        await flush();
        return t.shown()?.labels.map((l) => l.id);
      },
      expected: ["red", "blue"],
    },
    {
      name: "a failure removes only its own change",
      async run(t: ReturnType<typeof setup>) {
        void t.controller.addLabel("red");
        void t.controller.addLabel("blue");
        t.calls[1].answer.reject(new Error("No such label"));
        await flush();
        expect(t.controller.getSnapshot().error).toBe("No such label");
        return t.shown()?.labels.map((l) => l.id);
      },
      expected: ["blue"],
    },
    {
      name: "a reload in between keeps the pending change on top",
      async run(t: ReturnType<typeof setup>) {
        void t.controller.addLabel("red");
        void t.controller.load(false);
        t.last().resolve({ details: details({ labels: [label("green")] }) });
        await flush();
        return t.shown()?.labels.map((l) => l.id);
      },
      expected: ["green", "red"],
    },
    {
      name: "commands on a record that is still optimistic do nothing",
      async run(t: ReturnType<typeof setup>) {
        void t.controller.addChecklist();
        const optimistic = t.shown()?.checklists[0].id ?? "";
        expect(optimistic).toMatch(/^optimistic-checklist-1000000-\d+$/);
        const count = t.calls.length;
        expect(await t.controller.renameChecklist(optimistic, "New")).toBe(false);
        expect(await t.controller.deleteChecklist(optimistic)).toBe(false);
        expect(await t.controller.addItem(optimistic, "x")).toBe(false);
        expect(t.calls.length).toBe(count);
        return t.shown()?.checklists.map((c) => c.title);
      },
      expected: ["Checklist"],
    },
  ])("$name", async ({ run, expected }) => {
    const t = setup();
    void t.controller.load(true);
    t.last().resolve({ details: details() });
    await flush();
    expect(await run(t)).toEqual(expected);
  });

  it("comments and checklist items typed quickly show at once and are sent one after another", async () => {
    const t = setup();
    void t.controller.load(true);
    t.last().resolve({ details: details({ checklists: [checklist("k")] }) });
    await flush();
    const sent = () => t.calls.slice(1).map((c) => c.name);
    void t.controller.addComment("<p>one</p>");
    void t.controller.addComment("<p>two</p>");
    void t.controller.addItem("k", "first");
    void t.controller.addItem("k", "second");
    expect(t.shown()?.comments.map((c) => c.body)).toEqual(["<p>two</p>", "<p>one</p>"]);
    expect(t.shown()?.checklists[0]?.items.map((i) => i.text)).toEqual(["first", "second"]);
    await flush();
    // One of each kind is on its way; the second of each waits for it.
    expect(sent()).toEqual(["addComment", "addChecklistItem"]);
    t.calls[1]?.answer.reject(new Error("refused"));
    t.calls[2]?.answer.resolve({ details: details() });
    await flush();
    expect(sent()).toEqual(["addComment", "addChecklistItem", "addComment", "addChecklistItem"]);
  });

  it("an older reload's late answer never replaces newer details", async () => {
    const t = setup();
    void t.controller.load(true);
    const older = t.last();
    void t.controller.load(false);
    t.last().resolve({ details: details({ labels: [label("new")] }) });
    await flush();
    older.resolve({ details: details({ labels: [label("old")] }) });
    await flush();
    expect(t.shown()?.labels.map((l) => l.id)).toEqual(["new"]);
  });

  it("a failed load shows its message, or the fallback", async () => {
    const t = setup();
    void t.controller.load(true);
    t.last().reject({});
    await flush();
    expect(t.controller.getSnapshot().error).toBe("Failed to load card details");
  });
});

describe("checklist rules", () => {
  it("a reload that already holds the created checklist shows it once, and one creation runs at a time", async () => {
    const t = setup();
    void t.controller.load(true);
    t.last().resolve({ details: details() });
    await flush();
    const creating = t.controller.addChecklist();
    expect(t.controller.getSnapshot().creatingChecklist).toBe(true);
    expect(await t.controller.addChecklist()).toBe(false);
    expect(t.calls.filter((c) => c.name === "createChecklist")).toHaveLength(1);
    void t.controller.load(false);
    t.last().resolve({ details: details({ checklists: [checklist("real", { createdAt: 1_000_050 })] }) });
    await flush();
    expect(t.shown()?.checklists.map((c) => c.id)).toEqual(["real"]);
    t.calls
      .find((c) => c.name === "createChecklist")
      ?.answer.resolve({
        details: details({ checklists: [checklist("real")] }),
      });
    expect(await creating).toBe(true);
    expect(t.controller.getSnapshot().creatingChecklist).toBe(false);
  });

  it.each([
    ["the same checklist within 30 s", checklist("s", { createdAt: 1_000_000 - 30_000 }), true],
    ["older than 30 s", checklist("s", { createdAt: 1_000_000 - 30_001 }), false],
    ["another author", checklist("s", { createdBy: "you" }), false],
    ["another title", checklist("s", { title: "QA" }), false],
    ["an optimistic one", checklist("optimistic-checklist-1-1"), false],
  ])("matching checklist: %s", (_name, candidate, expected) => {
    expect(isMatchingChecklist(candidate, checklist("optimistic-checklist-1000000-1"))).toBe(expected);
  });

  it.each([
    [[], 0],
    [[true, false, false], 33],
    [[true, true], 100],
  ])("percentage of %j is %i", (checks, expected) => {
    const items = checks.map((checked, i) => ({
      id: `i${i}`,
      checklistId: "x",
      text: "t",
      checked,
      position: i,
      createdBy: "me",
      createdAt: 1,
      updatedAt: 1,
    }));
    expect(checklistPercent(checklist("x", { items }))).toBe(expected);
  });
});

describe("texts", () => {
  it.each([
    ["<p></p><p>&nbsp;</p>", true],
    ["<p>\u00a0 <br></p>", true],
    [null, true],
    ["<p>x</p>", false],
  ])("%j is blank: %s", (html, blank) => {
    expect(isBlankRichText(html)).toBe(blank);
  });

  it.each([
    [10_000, "less than a minute ago"],
    [5 * 60_000, "five minutes ago"],
    [60 * 60_000, "one hour ago"],
    [3 * 86_400_000, "three days ago"],
    [40 * 86_400_000, "one month ago"],
  ])("%i ms ago reads %s", (elapsed, text) => {
    expect(timeAgo(1_000_000_000 - elapsed, 1_000_000_000)).toBe(text);
  });
});

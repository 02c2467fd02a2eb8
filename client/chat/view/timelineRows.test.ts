import type { ChatMessage } from "@client/shared/records";
import { describe, expect, it } from "vitest";
import type { GroupMarks } from "./dayGroups";
import { chatMessage } from "./testing";
import { buildTimelineRows, callEventOf, type TimelineRow, TimelineRows } from "./timelineRows";

// Half an hour before midnight UTC, so that a few minutes of history cross a day.
const T0 = Date.UTC(2026, 11, 31, 23, 30);
const MINUTE = 60_000;

function message(id: string, minute: number, fields: Partial<ChatMessage> = {}): ChatMessage {
  const messageSeq = Number(id.replace(/\D/g, "")) || undefined;
  return chatMessage(id, {
    text: `<p>message ${id}</p>`,
    timestamp: T0 + minute * MINUTE,
    messageSeq,
    ...fields,
  });
}

const noMarks: GroupMarks = { pinned: new Set(), bookmarked: new Set(), boundaries: new Set() };

/** A history of two people, a page of older messages before it and a call whose end is loaded first. */
const older = [
  message("m1", 0),
  message("m2", 2, { userId: "u2" }),
  message("m3", 3, { userId: "u2", text: "Started a video call" }),
];
const loaded = [
  message("m4", 4, { userId: "u2" }),
  message("m5", 6, { text: "Joined the call" }),
  message("m6", 9, { text: "Call ended" }),
  message("m7", 10),
  message("m8", 12),
];
// Across midnight: the next day's first message and a follow-up.
const nextDay = [message("m9", 31), message("m10", 32)];

type Step = (list: readonly ChatMessage[], marks: GroupMarks) => [readonly ChatMessage[], GroupMarks];

const replace = (list: readonly ChatMessage[], id: string, fields: Partial<ChatMessage>) =>
  list.map((m) => (m.id === id ? { ...m, ...fields } : m));

/**
 * Each case: the messages shown first, one change, and the message rows that must be made anew
 * by it (every other message row stays the object handed out before).
 */
const cases: Array<[name: string, first: readonly ChatMessage[], change: Step, fresh: string[]]> = [
  ["append a follow-up", loaded, (list, marks) => [[...list, message("m9", 13)], marks], ["m9"]],
  [
    "append after midnight starts a day",
    loaded,
    (list, marks) => [[...list, ...nextDay], marks],
    ["m9", "m10"],
  ],
  [
    // The older page holds the call's start: the lone end the loaded page showed folds into it.
    "prepend a page with the start of a call the loaded page ends",
    loaded,
    (list, marks) => [[...older, ...list], { ...marks, boundaries: new Set(["m4"]) }],
    // m7 followed the lone end; now it follows m4 of another person.
    ["m1", "m2", "m3", "m4", "m7"],
  ],
  [
    "prepend a page whose last message the first loaded one follows",
    [message("m3", 3), message("m4", 4)],
    (list, marks) => [[message("m1", 0), message("m2", 2), ...list], marks],
    ["m1", "m2", "m3"],
  ],
  [
    "prepend a page from the day before",
    nextDay,
    (list, marks) => [[...loaded, ...list], { ...marks, boundaries: new Set(["m9"]) }],
    ["m4", "m6", "m7", "m8", "m9"],
  ],
  [
    "edit a message",
    [...older, ...loaded],
    (list, marks) => [replace(list, "m7", { text: "<p>new</p>", edited: true }), marks],
    ["m7"],
  ],
  [
    "delete a message: the next one shows its header",
    [...older, ...loaded],
    (list, marks) => [replace(list, "m7", { deleted: true }), marks],
    ["m7", "m8"],
  ],
  [
    "delete the call's start: the end stands alone",
    [...older, ...loaded],
    (list, marks) => [replace(list, "m3", { deleted: true }), marks],
    // m7 followed m4 of another person; now it follows the lone end of its own author.
    ["m3", "m4", "m6", "m7"],
  ],
  [
    "a call's end arrives",
    [...older, message("m4", 4, { userId: "u2" })],
    (list, marks) => [[...list, message("m5", 8, { text: "Call ended · 4m 5s" })], marks],
    ["m3"],
  ],
  [
    "a missed call closes its start across a page",
    [message("m5", 5, { text: "Call missed" }), message("m6", 6)],
    (list, marks) => [[message("m4", 4, { text: "Started an audio call" }), ...list], marks],
    ["m4", "m6"],
  ],
  [
    "pin and bookmark",
    [...older, ...loaded],
    (list, marks) => [list, { ...marks, pinned: new Set(["m2"]), bookmarked: new Set(["m8"]) }],
    ["m2", "m8"],
  ],
  [
    "the service's record takes a local entry's place",
    [...loaded, message("local-1", 13, { _optimistic: true, messageSeq: undefined })],
    (list, marks) => [[...list.slice(0, -1), message("m9", 13)], marks],
    ["m9"],
  ],
  ["nothing changed", [...older, ...loaded], (list, marks) => [list, { ...marks }], []],
];

const messageRows = (rows: readonly TimelineRow[]) =>
  new Map(rows.flatMap((row) => (row.kind === "message" ? [[row.key, row] as const] : [])));

describe("timeline rows derived again after a change", () => {
  it.each(cases)("%s", (_name, first, change, fresh) => {
    const rows = new TimelineRows();
    const before = rows.derive(first, noMarks);
    expect(before).toEqual(buildTimelineRows(first, noMarks));
    const [list, marks] = change(first, noMarks);
    const after = rows.derive(list, marks);
    expect(after).toEqual(buildTimelineRows(list, marks));

    const was = messageRows(before);
    const made = [...messageRows(after)].filter(([key, row]) => was.get(key) !== row).map(([key]) => key);
    expect(made.sort()).toEqual([...fresh].sort());
  });

  it("shows a call's outcome on its start and drops the rest of its lifecycle", () => {
    const rows = new TimelineRows().derive([...older, ...loaded, ...nextDay], noMarks);
    expect(
      rows.map((row) =>
        row.kind === "message"
          ? `${row.key}${row.item.showHeader ? "*" : ""}${row.item.callEnded ? ` ended ${row.item.callDurationLabel}` : ""}`
          : row.key,
      ),
    ).toEqual([
      `day-${Date.UTC(2026, 11, 31)}`,
      "m1*",
      "m2*",
      "m3 ended 6m 0s",
      "m4",
      "m7*",
      "m8",
      `day-${Date.UTC(2027, 0, 1)}`,
      "m9*",
      "m10",
    ]);
  });

  it("reads a message's text once however often the rows are derived", () => {
    const start = message("m1", 0, { text: "Started a video call" });
    const first = callEventOf(start);
    expect(first).toEqual({ kind: "started", media: "video" });
    expect(callEventOf(start)).toBe(first);
    expect(callEventOf({ ...start, deleted: true })).toBeNull();
  });
});

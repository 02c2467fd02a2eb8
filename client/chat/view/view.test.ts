import { describe, expect, it } from "vitest";
import { callChipParts, classifyCallEvent, formatCallDuration, pairCallEvents } from "./callEvents";
import { buildDayGroups, dayLabel, type GroupMarks } from "./dayGroups";
import { chatMessage } from "./testing";

const message = chatMessage;

const noMarks: GroupMarks = { pinned: new Set(), bookmarked: new Set(), boundaries: new Set() };

describe("call events", () => {
  it.each([
    ["Started a video call", { kind: "started", media: "video" }],
    ["<p>started an audio call.</p>", { kind: "started", media: "audio" }],
    ["Call ended · 4m 5s", { kind: "ended", duration: "4m 5s" }],
    ["Call ended. - 1h 2m 5s.", { kind: "ended", duration: "1h 2m 5s" }],
    ["Call ended after 7s", { kind: "ended", duration: "7s" }],
    ["Call ended", { kind: "ended" }],
    ["Joined the call.", { kind: "joined" }],
    ["Call&nbsp;declined", { kind: "declined" }],
    ["Canceled the call", { kind: "cancelled" }],
    ["Missed the call", { kind: "missed" }],
    ["Call left", { kind: "left" }],
    ["Let's call it a day", null],
  ])("classifies %j", (text, event) => {
    expect(classifyCallEvent(text)).toEqual(event);
  });

  it("folds an end into its start and drops the lifecycle noise", () => {
    const start = Date.UTC(2026, 0, 1, 10);
    const list = [
      message("1", { text: "Started a video call", timestamp: start }),
      message("2", { text: "Joined the call", timestamp: start + 1000 }),
      message("3", { text: "Call ended · 4m 5s", timestamp: start + 245_000 }),
      message("4", { text: "Started an audio call", timestamp: start + 300_000 }),
      message("5", { text: "Call missed", timestamp: start + 310_000 }),
      message("6", { text: "Call ended", timestamp: start + 400_000 }),
      message("7", { text: "Started an audio call", timestamp: start + 500_000 }),
      message("8", { text: "Call ended", timestamp: start + 500_000 + 3_725_000 }),
    ];
    expect(pairCallEvents(list).map((e) => [e.message.id, e.callEnded, e.callDurationLabel])).toEqual([
      ["1", true, "4m 5s"],
      ["4", true, undefined],
      ["6", true, undefined],
      ["7", true, "1h 2m 5s"],
    ]);
    expect(formatCallDuration(65_000)).toBe("1m 5s");
    expect(formatCallDuration(999)).toBeUndefined();
  });

  // A fixed clock, so that the table reads the same in every time zone and locale.
  const clock = (ms: number) =>
    new Intl.DateTimeFormat("en-GB", { hour: "2-digit", minute: "2-digit", timeZone: "UTC" }).format(ms);
  const at = Date.UTC(2026, 0, 1, 14, 2, 30);
  it.each([
    [
      { kind: "started", media: "video" },
      { callEnded: true, callDurationLabel: "1m 51s" },
      "Video call · 14:02 · 1m 51s",
    ],
    [
      { kind: "started", media: "audio" },
      { callEnded: true, callDurationLabel: "1h 2m 5s" },
      "Audio call · 14:02 · 1h 2m 5s",
    ],
    // Missed or cancelled: over, no duration.
    [{ kind: "started", media: "audio" }, { callEnded: true }, "Audio call · 14:02 · Ended"],
    // Not over yet.
    [{ kind: "started", media: "video" }, {}, "Video call · 14:02 · Started"],
    // An end whose start is not loaded tells its own time.
    [
      { kind: "ended", duration: "4m 5s" },
      { callEnded: true, callDurationLabel: "4m 5s" },
      "Call · 14:02 · 4m 5s",
    ],
    [{ kind: "ended" }, { callEnded: true }, "Call · 14:02 · Ended"],
  ] as const)("a chip of %j with %j reads %j", (event, entry, text) => {
    expect(callChipParts(event, at, entry, clock).join(" · ")).toBe(text);
  });
});

describe("day groups", () => {
  it("splits at midnight UTC and groups a sender within 300 seconds", () => {
    const base = Date.UTC(2026, 11, 31, 23, 50);
    const entries = [
      message("a", { timestamp: base }),
      message("b", { timestamp: base + 300_000 }), // 23:55, same header
      message("c", { timestamp: base + 300_000 * 2 + 1_000 }), // next UTC day
      message("d", { timestamp: base + 300_000 * 2 + 302_000 }), // 301 s later: own header
      message("e", { timestamp: base + 300_000 * 2 + 310_000, deleted: true }),
      message("f", { timestamp: base + 300_000 * 2 + 320_000 }), // after a deleted one
      message("g", { timestamp: base + 300_000 * 2 + 330_000, userId: "u2" }),
    ].map((m) => ({ message: m }));
    const groups = buildDayGroups(entries, noMarks);
    expect(groups.map((g) => g.items.map((i) => `${i.message.id}${i.showHeader ? "*" : ""}`))).toEqual([
      ["a*", "b"],
      ["c*", "d*", "e", "f*", "g*"],
    ]);
    expect(dayLabel(groups[0].date, Date.UTC(2027, 0, 1, 8))).toBe("Yesterday");
    expect(dayLabel(groups[1].date, Date.UTC(2027, 0, 1, 8))).toBe("Today");
    expect(dayLabel(groups[0].date, Date.UTC(2027, 0, 5))).toBe("December 31, 2026");
    expect(dayLabel(Date.UTC(2027, 2, 4), Date.UTC(2027, 5, 1))).toBe("March 4");
  });
});

import type { Channel } from "@client/shared/records";
import { describe, expect, it } from "vitest";
import {
  type ChannelChoice,
  type ChannelChoiceInput,
  chooseChannel,
  fallbackTarget,
  readingChannelId,
} from "./channelChoice";

const ch = (id: string, name: string, fields: Partial<Channel> = {}): Channel => ({
  id,
  name,
  description: null,
  isPublic: true,
  isDm: false,
  orgId: "o",
  createdAt: "2026-01-01T00:00:00Z",
  unreadCount: 0,
  lastReadAt: null,
  ...fields,
});

const general = ch("g", "General");
const random = ch("r", "random");
const assistant = ch("a", "assistant");
const dm = ch("d", "DM-x", { isDm: true });

const input = (fields: Partial<ChannelChoiceInput>): ChannelChoiceInput => ({
  channels: [random, general],
  hasLoadedChannels: true,
  selection: { channelId: null, view: null },
  canOpen: true,
  timelineOpen: false,
  ...fields,
});

const nothing: ChannelChoice = { select: null, staleChannelId: null, show: null, closeTimeline: false };

describe("chooseChannel", () => {
  const cases: Array<[string, Partial<ChannelChoiceInput>, Partial<ChannelChoice>]> = [
    ["nothing selected: general, opened", {}, { select: { channelId: "g" }, show: general }],
    [
      "nothing selected, the list still loading: general already",
      { hasLoadedChannels: false },
      { select: { channelId: "g" }, show: general },
    ],
    ["nothing selected and no general: no choice", { channels: [random] }, {}],
    ["nothing selected and no channels", { channels: [] }, {}],
    ...(["home", "activity", "tasks", "files", "apps", "app"] as const).map(
      (view): [string, Partial<ChannelChoiceInput>, Partial<ChannelChoice>] => [
        `the ${view} view keeps general from being chosen`,
        { selection: { channelId: null, view } },
        {},
      ],
    ),
    [
      "an unknown view does not",
      { selection: { channelId: null, view: "nonsense" } },
      { select: { channelId: "g" }, show: general },
    ],
    ["a listed channel is shown", { selection: { channelId: "r", view: null } }, { show: random }],
    [
      "a listed channel is not opened without a usable session",
      { selection: { channelId: "r", view: null }, canOpen: false },
      {},
    ],
    [
      "an unlisted channel waits while the list loads",
      { selection: { channelId: "x", view: null }, hasLoadedChannels: false },
      {},
    ],
    [
      "an unlisted channel is stale once loaded: general instead",
      { selection: { channelId: "x", view: null } },
      { staleChannelId: "x", select: { channelId: "g" }, show: general },
    ],
    [
      "stale, no general: the first regular channel",
      { selection: { channelId: "x", view: null }, channels: [dm, assistant, random] },
      { staleChannelId: "x", select: { channelId: "r" }, show: random },
    ],
    [
      "stale, only a direct message and the assistant: home",
      { selection: { channelId: "x", view: null }, channels: [dm, assistant], timelineOpen: true },
      { staleChannelId: "x", select: { view: "home" } },
    ],
    [
      "a view with a timeline still open closes it",
      { selection: { channelId: null, view: "files" }, timelineOpen: true },
      { closeTimeline: true },
    ],
  ];
  it.each(cases)("%s", (_name, fields, expected) => {
    expect(chooseChannel(input(fields))).toEqual({ ...nothing, ...expected });
  });

  it("falls back past the channel that went away", () => {
    expect(fallbackTarget([general, random], "g")).toEqual({ channelId: "r" });
    expect(fallbackTarget([general], "g")).toEqual({ view: "home" });
  });
});

describe("readingChannelId", () => {
  const seen = { focused: true, visible: true };
  const cases: Array<[string, string | null, string | null, typeof seen, string | null]> = [
    ["the selected channel in a focused, visible window is read", "c", null, seen, "c"],
    ["a view whose name is not a workspace view still shows the timeline", "c", "nonsense", seen, "c"],
    ["another application has the focus", "c", null, { focused: false, visible: true }, null],
    ["the window is hidden (minimised, another tab)", "c", null, { focused: true, visible: false }, null],
    ["a workspace view is shown instead of the timeline", "c", "home", seen, null],
    ["the boards are shown", "c", "tasks", seen, null],
    ["nothing is selected", null, null, seen, null],
  ];
  it.each(cases)("%s", (_name, channelId, view, attention, expected) => {
    expect(readingChannelId({ channelId, view }, attention)).toBe(expected);
  });
});

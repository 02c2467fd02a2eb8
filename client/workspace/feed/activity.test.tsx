import { ChatEventHub } from "@client/realtime";
// @vitest-environment jsdom
import type { ActivityPage, ActivityRecord } from "@client/shared/records";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { type ActivityApi, ActivityView } from "./ActivityView";
import {
  actionText,
  filterItems,
  kindLabel,
  locationText,
  mergePage,
  timestampLabel,
  toActivityItem,
} from "./activity";

const record = (id: string, fields: Partial<ActivityRecord> = {}): ActivityRecord => ({
  id,
  kind: "mention",
  channelId: "c1",
  channelName: "general",
  messageId: `m${id}`,
  actorUserId: "u2",
  actorName: "Sam Okafor",
  previewText: `<p>text ${id}</p>`,
  occurredAt: Date.now() - 5 * 60_000,
  unread: true,
  ...fields,
});

const page = (activity: ActivityRecord[], next: string | null, more: boolean): ActivityPage => ({
  activity,
  next_cursor: next,
  has_more: more,
});

function fakeApi(pages: Record<string, ActivityPage | Error>) {
  const marked: string[][] = [];
  const asked: (string | undefined)[] = [];
  const api: ActivityApi = {
    fetchActivity: vi.fn(async ({ before }) => {
      asked.push(before);
      const answer = pages[before ?? "first"];
      if (answer instanceof Error) throw answer;
      return answer;
    }),
    markActivityRead: vi.fn(async ({ ids }) => {
      marked.push(ids);
    }),
  };
  return { api, marked, asked };
}

// The view asks for more when its end marker comes near; this stands in for the browser's observer.
let sightings: (() => void)[] = [];
class FakeObserver {
  constructor(private readonly callback: IntersectionObserverCallback) {}
  observe() {
    sightings.push(() =>
      this.callback([{ isIntersecting: true } as IntersectionObserverEntry], this as never),
    );
  }
  disconnect() {}
}

/** The end marker is watched from an effect, which may run only after the rows are drawn. */
const endMarkerWatched = () => waitFor(() => expect(sightings.length).toBeGreaterThan(0));

afterEach(() => {
  sightings = [];
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("timestampLabel", () => {
  const now = new Date(2026, 5, 17, 15, 30, 0); // a Wednesday
  const at = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m, d, h, min);
  const local = (d: Date) => d.toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });
  const cases: [string, number, string][] = [
    ["absent", 0, "Recently"],
    ["invalid", Number.NaN, "Recently"],
    ["seconds ago", now.getTime() - 30_000, "Just now"],
    ["under a minute counts as one", now.getTime() - 60_000, "1m ago"],
    ["minutes", now.getTime() - 59 * 60_000, "59m ago"],
    ["earlier today", at(2026, 5, 17, 9, 5).getTime(), local(at(2026, 5, 17, 9, 5))],
    ["yesterday", at(2026, 5, 16, 23, 0).getTime(), "Yesterday"],
    [
      "this week",
      at(2026, 5, 13, 12, 0).getTime(),
      at(2026, 5, 13).toLocaleDateString(undefined, { weekday: "long" }),
    ],
    [
      "this year",
      at(2026, 1, 3, 12, 0).getTime(),
      at(2026, 1, 3).toLocaleDateString(undefined, { month: "short", day: "numeric" }),
    ],
    [
      "an earlier year",
      at(2019, 10, 20, 12, 0).getTime(),
      at(2019, 10, 20).toLocaleDateString(undefined, { month: "short", day: "numeric" }),
    ],
  ];
  it.each(cases)("%s", (_name, value, label) => {
    expect(timestampLabel(value, now)).toBe(label);
  });

  it("reads seconds up to 10^12 and milliseconds above it", () => {
    // Just above 10^12 the value is milliseconds (Sep 2001), not seconds (far in the future).
    const threshold = 1e12;
    expect(timestampLabel(threshold + 1, now)).toBe(
      new Date(threshold + 1).toLocaleDateString(undefined, { month: "short", day: "numeric" }),
    );
    const seconds = Math.floor(now.getTime() / 1000) - 120;
    expect(timestampLabel(seconds, now)).toBe("2m ago");
    expect(timestampLabel(seconds * 1000, now)).toBe("2m ago");
    expect(toActivityItem({ id: "a", occurred_at: seconds }, now).timestampLabel).toBe(
      toActivityItem({ id: "b", occurredAt: seconds * 1000 }, now).timestampLabel,
    );
  });
});

describe("toActivityItem", () => {
  it("reads camelCase before snake_case and falls back field by field", () => {
    const item = toActivityItem({
      id: "7",
      kind: "reaction",
      channel_id: "c9",
      channelId: "c1",
      is_dm: 1,
      actor_email: "lee@quorvel.test",
      previewText: "   ",
    });
    expect(item).toMatchObject({
      channelId: "c1",
      isDm: true,
      sourceType: "message",
      sourceId: "7",
      messageId: null,
      previewText: "Activity unavailable.",
      actor: { id: "unknown", email: "lee@quorvel.test", name: "lee" },
    });
    expect(toActivityItem({ id: "8" }).actor.name).toBe("Someone");
  });
});

describe("the feed's order", () => {
  const MINUTE = 60_000;
  const at = Date.UTC(2027, 0, 3, 12, 0, 0);
  const item = (id: string, occurredAt: number) => toActivityItem(record(id, { occurredAt }));
  const ids = (items: { id: string }[]) => items.map((i) => i.id).join(" ");

  it.each([
    [
      "a page out of time order",
      [],
      [item("a", at - 3 * MINUTE), item("b", at), item("c", at - MINUTE)],
      "b c a",
    ],
    [
      "seconds and milliseconds compared as one time",
      [],
      [item("s", at / 1000 - 60), item("ms", at)],
      "ms s",
    ],
    [
      "a later page with a newer item",
      [item("a", at), item("b", at - 9 * MINUTE)],
      [item("c", at - MINUTE)],
      "a c b",
    ],
    [
      "a repeated item listed once, where it was",
      [item("a", at), item("b", at - MINUTE)],
      [item("a", at)],
      "a b",
    ],
    [
      "same moment and undated items keep their order",
      [],
      [item("x", at), item("y", at), item("u", 0), item("v", 0)],
      "x y u v",
    ],
  ])("%s", (_name, listed, page, expected) => {
    expect(ids(mergePage(listed, page))).toBe(expected);
  });

  it("names a channel once and a direct message by its mark", async () => {
    const { api } = fakeApi({
      first: page([record("1"), record("2", { isDm: true, channelName: "DM-x" })], null, false),
    });
    const { container } = render(
      <ActivityView token="t" onOpenItem={() => {}} events={new ChatEventHub()} api={api} />,
    );
    await screen.findByText("#general");
    const badge = (id: string) =>
      [...(container.querySelector(`[data-activity-id='${id}']`)?.querySelectorAll("span") ?? [])].find(
        (span) => span.textContent === "#general" || span.textContent === "Direct message",
      );
    expect(badge("1")?.querySelector("svg")).toBeNull();
    expect(badge("2")?.querySelector("svg")).not.toBeNull();
  });
});

describe("a missed call in the feed", () => {
  it.each([
    [
      "in a channel, as the chat service sends it",
      {
        id: "41",
        kind: "missed_call",
        sourceType: "call",
        sourceId: "call-9",
        channelId: "c1",
        channelName: "general",
        isDm: false,
        messageId: "88",
        actorUserId: "u-dana",
        actorName: "Dana Reyes",
        previewText: "<p>Video call</p>",
        unread: true,
      },
      {
        sourceType: "call",
        sourceId: "call-9",
        messageId: "88",
        actor: { name: "Dana Reyes" },
        unread: true,
      },
      "#general",
    ],
    [
      "in a direct message, in snake_case",
      {
        id: "42",
        kind: "missed_call",
        source_type: "call",
        source_id: "call-10",
        channel_id: "dm-1",
        is_dm: true,
        actor_user_id: "u-sam",
        actor_email: "sam@quorvel.test",
        preview_text: "<p>Audio call</p>",
      },
      { sourceType: "call", sourceId: "call-10", channelId: "dm-1", actor: { id: "u-sam", name: "sam" } },
      "Direct message",
    ],
  ])("%s", (_name, record, expected, location) => {
    const item = toActivityItem(record);
    expect(item).toMatchObject({ kind: "missed_call", ...expected });
    expect([actionText(item), kindLabel(item.kind), locationText(item)]).toEqual([
      "called you",
      "Missed call",
      location,
    ]);
    // Listed under "All" only: it is no mention, reaction, reply or keyword.
    expect(filterItems([item], "All")).toHaveLength(1);
    for (const filter of ["Mentions", "Reactions", "Threads", "Keywords"] as const)
      expect(filterItems([item], filter)).toHaveLength(0);
  });
});

describe("ActivityView", () => {
  it("pages by cursor, lists a repeated item once and marks each page read", async () => {
    vi.stubGlobal("IntersectionObserver", FakeObserver);
    const { api, marked, asked } = fakeApi({
      first: page([record("1"), record("2", { unread: false })], "c1", true),
      c1: page([record("2"), record("3", { kind: "reaction", emoji: "🎉" })], null, false),
    });
    render(<ActivityView token="t" onOpenItem={() => {}} events={new ChatEventHub()} api={api} />);
    expect(await screen.findByText("text 1")).toBeTruthy();
    expect(marked).toEqual([["1"]]);
    expect(screen.getByTestId("activity-unread-count").textContent).toBe("1");
    await endMarkerWatched();

    vi.useFakeTimers();
    act(() => sightings.at(-1)?.());
    act(() => vi.advanceTimersByTime(200));
    act(() => sightings.at(-1)?.()); // a new sighting restarts the wait
    act(() => vi.advanceTimersByTime(200));
    expect(asked).toEqual([undefined]);
    await act(async () => vi.advanceTimersByTimeAsync(100));
    vi.useRealTimers();

    await screen.findByText("text 3");
    expect(asked).toEqual([undefined, "c1"]);
    const rows = within(screen.getByRole("list", { name: "Activity items" })).getAllByRole("listitem");
    expect(rows).toHaveLength(3);
    expect(marked).toEqual([["1"], ["2", "3"]]);
    expect(screen.getByText("reacted 🎉")).toBeTruthy();
    expect(screen.getByText("You're caught up.")).toBeTruthy();
    // Items keep their unread mark until the feed is loaded again.
    expect(screen.getAllByRole("img", { name: "Unread activity" })).toHaveLength(2);
  });

  it("filters the loaded items, with the filter's own empty hint", async () => {
    const { api } = fakeApi({
      first: page(
        [record("1"), record("2", { kind: "here_mention" }), record("3", { kind: "keyword" })],
        null,
        false,
      ),
    });
    render(<ActivityView token="t" onOpenItem={() => {}} events={new ChatEventHub()} api={api} />);
    await screen.findByText("text 1");
    const cases: [string, number, string | null][] = [
      ["Mentions", 2, null],
      ["Keywords", 1, null],
      ["Reactions", 0, "Reactions to your messages will appear here."],
      ["Threads", 0, "Replies in threads you follow will appear here."],
      ["All", 3, null],
    ];
    for (const [filter, count, hint] of cases) {
      fireEvent.click(screen.getByRole("button", { name: filter }));
      if (hint) {
        expect(screen.getByText("No activity yet")).toBeTruthy();
        expect(screen.getByText(hint)).toBeTruthy();
      } else {
        expect(screen.getAllByRole("listitem")).toHaveLength(count);
      }
    }
  });

  it("shows a failed first page in an alert and keeps items when a later page fails", async () => {
    vi.stubGlobal("IntersectionObserver", FakeObserver);
    const { api } = fakeApi({ first: new Error("") });
    const view = render(
      <ActivityView token="t" onOpenItem={() => {}} events={new ChatEventHub()} api={api} />,
    );
    expect((await screen.findByRole("alert")).textContent).toContain("Failed to load activity");
    expect(
      screen.getByText("Mentions, reactions, thread replies, and keyword matches will appear here."),
    ).toBeTruthy();
    view.unmount();

    const later = fakeApi({ first: page([record("1")], "c1", true), c1: new Error("Feed is down") });
    render(<ActivityView token="t" onOpenItem={() => {}} events={new ChatEventHub()} api={later.api} />);
    await screen.findByText("text 1");
    await endMarkerWatched();
    vi.useFakeTimers();
    act(() => sightings.at(-1)?.());
    await act(async () => vi.advanceTimersByTimeAsync(300));
    vi.useRealTimers();
    expect((await screen.findByRole("alert")).textContent).toContain("Feed is down");
    expect(screen.getByText("text 1")).toBeTruthy();
  });

  it("opens the item's channel at its message, and preview markup never runs", async () => {
    const onOpenItem = vi.fn();
    const { api } = fakeApi({
      first: page(
        [record("1", { previewText: '<img src=x onerror="alert(1)"><p>hi <script>x()</script></p>' })],
        null,
        false,
      ),
    });
    const { container } = render(
      <ActivityView token="t" onOpenItem={onOpenItem} events={new ChatEventHub()} api={api} />,
    );
    await waitFor(() => expect(container.querySelector("[data-activity-id='1']")).toBeTruthy());
    expect(container.querySelector("img, script, [onerror]")).toBeNull();
    fireEvent.click(container.querySelector("[data-activity-id='1']") as Element);
    expect(onOpenItem).toHaveBeenCalledWith(expect.objectContaining({ channelId: "c1", messageId: "m1" }));
  });
});

// @vitest-environment jsdom

import { constantStore, ValueStore } from "@client/core/store";
import { useStore } from "@client/core/useStore";
import type { ConnectionKind } from "@client/realtime";
import { ChatEventHub } from "@client/realtime/events";
import { type MessageRecord, toEventPin, toMessage, toRealtimeReactions } from "@client/shared/records";
import { editorOf, nextFrame, press, shimLayout, typeText } from "@client/shared/richtext/editorTesting";
import { UserCache } from "@client/shared/userCache";
import { deferred, fakeServices, json } from "@client/testing/fixtures";
import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { OlderPage } from "../api";
import { ChannelStore, selectOrderedMessages } from "../channelStore";
import { ChatArea } from "./ChatArea";
import { type ListLayout, stubListLayout } from "./listLayout.testing";
import { PAGING_ROOT_MARGIN } from "./MessageList";
import { type PaneApi, PaneServicesProvider } from "./services";
import { usePins } from "./usePins";

const ME = "me-000001";
const BEA = "bea-00001";
const CAL = "cal-00001";
const CHANNEL = { id: "c1", name: "general", description: "  Team talk  ", isDm: false };
const T0 = Date.UTC(2027, 0, 2, 9, 0, 0);

function record(id: number, fields: Partial<MessageRecord> = {}): MessageRecord {
  return { id, text: `<p>message ${id}</p>`, user_id: BEA, timestamp: T0 + id * 1000, ...fields };
}

const observers: Array<{ callback: IntersectionObserverCallback; options?: IntersectionObserverInit }> = [];

class FakeIntersectionObserver {
  constructor(callback: IntersectionObserverCallback, options?: IntersectionObserverInit) {
    observers.push({ callback, options });
  }
  observe() {}
  disconnect() {}
  unobserve() {}
  takeRecords() {
    return [];
  }
}

function revealSentinel() {
  const latest = observers[observers.length - 1];
  act(() =>
    latest.callback([{ isIntersecting: true } as IntersectionObserverEntry], {} as IntersectionObserver),
  );
}

const fixedProps = {
  currentUserId: ME,
  token: "token-1",
  callController: null,
  onMessageTextChange: () => {},
  onSendMessage: () => {},
  onRetryMessage: () => {},
  onOpenThread: () => {},
  onChannelUpdated: () => {},
  onChannelDeleted: () => {},
};

function Host({
  store,
  onInitialScrollComplete,
}: {
  store: ChannelStore;
  onInitialScrollComplete: () => void;
}) {
  const snapshot = useStore(store);
  const pins = usePins(CHANNEL.id, "token-1");
  return (
    <ChatArea
      channel={CHANNEL}
      messages={selectOrderedMessages(snapshot)}
      pins={pins}
      loading={snapshot.loading}
      error={snapshot.error}
      {...fixedProps}
      onInitialScrollComplete={onInitialScrollComplete}
    />
  );
}

interface Setup {
  records: MessageRecord[];
  hasMore?: boolean;
  older?: (args: { beforeSeq?: number | null }) => Promise<OlderPage>;
}

async function setup({ records, hasMore = false, older }: Setup) {
  const timeline = {
    fetchChannelBootstrap: vi.fn(async () => ({ messages: records, hasMore })),
    fetchOlderChannelMessages: vi.fn(older ?? (async () => ({ messages: [], hasMore: false }))),
    fetchChannelMessagesAfterSeq: vi.fn(async () => ({ messages: [] })),
  };
  const store = new ChannelStore(timeline);
  await store.bootstrap(CHANNEL.id, "token-1", ME);
  const api = {
    fetchChannelPins: vi.fn(async () => ({ pins: [] })),
    fetchChannelBookmarks: vi.fn(async () => ({ messageIds: [] as Array<string | number> })),
    fetchAllBookmarks: vi.fn(async () => ({ bookmarks: [] })),
    addBookmark: vi.fn(async () => ({})),
    deleteBookmark: vi.fn(async () => {}),
    withStoredToken: {
      editMessage: vi.fn(async () => {}),
      deleteMessage: vi.fn(async () => {}),
      toggleReaction: vi.fn(async () => {}),
      pinMessage: vi.fn(async () => {}),
      unpinMessage: vi.fn(async () => {}),
    },
  };
  const events = new ChatEventHub();
  const connection = new ValueStore<ConnectionKind>("online");
  const onInitialScrollComplete = vi.fn();

  const user = userEvent.setup();
  render(
    <PaneServicesProvider
      services={{ store, api: api as unknown as PaneApi, events, users: new UserCache(), connection }}
    >
      <Host store={store} onInitialScrollComplete={onInitialScrollComplete} />
    </PaneServicesProvider>,
  );
  await waitFor(() => expect(onInitialScrollComplete).toHaveBeenCalledTimes(1));
  const item = (id: number | string) => {
    const element = document.querySelector<HTMLElement>(`[data-message-id="${id}"]`);
    if (!element) throw new Error(`message ${id} is not shown`);
    return element;
  };
  const hoverItem = async (id: number) => {
    await user.hover(item(id));
    return within(screen.getByRole("toolbar", { name: "Message actions" }));
  };
  return { store, api, events, timeline, user, item, hoverItem, onInitialScrollComplete, connection };
}

let layout: ListLayout;

beforeEach(() => {
  shimLayout();
  layout = stubListLayout();
  observers.length = 0;
  vi.stubGlobal("IntersectionObserver", FakeIntersectionObserver);
  vi.stubGlobal(
    "ResizeObserver",
    class {
      observe() {}
      unobserve() {}
      disconnect() {}
    },
  );
  fakeServices({
    [`GET /users/${BEA}`]: json(200, {
      user: { id: BEA, fullName: "Bea Rowe", firstName: "Bea", lastName: "Rowe" },
    }),
    [`GET /users/${ME}`]: json(200, { user: { id: ME, fullName: "Mo Ek", firstName: "Mo", lastName: "Ek" } }),
    [`GET /users/${CAL}`]: json(200, {
      user: { id: CAL, fullName: "Cal Ng", firstName: "Cal", lastName: "Ng" },
    }),
  });
});

const hasHeader = (element: HTMLElement) =>
  within(element).queryByRole("button", { name: /^Profile of / }) !== null;

/** Rows exactly as tall as the list first guesses them, and the intro above them. */
const asFirstGuessed = (row: HTMLElement) =>
  row.matches("[data-list-head]")
    ? 104
    : row.querySelector('[aria-label^="Profile of"]')
      ? 59
      : row.querySelector("[data-message-id]")
        ? 27
        : 46;

/** Waits until the list's scroll position has stopped moving (a follow or anchor has come to rest). */
async function settled(): Promise<void> {
  let last = Number.NaN;
  for (let i = 0; i < 40; i++) {
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    const top = layout.container().scrollTop;
    if (top === last) return;
    last = top;
  }
}

describe("the timeline", () => {
  it("groups by UTC day with dated chips across a year boundary, and groups senders", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(T0 + 3_600_000);
    const dec20 = Date.UTC(2026, 11, 20, 12);
    const beforeMidnight = Date.UTC(2026, 11, 31, 23, 59, 30);
    const afterMidnight = Date.UTC(2027, 0, 1, 0, 0, 30);
    const { item } = await setup({
      records: [
        record(1, { timestamp: dec20 }),
        record(2, { timestamp: beforeMidnight }),
        // Same author thirty seconds later, but on the next UTC day: a new group with its own header.
        record(3, { timestamp: afterMidnight }),
        record(10, { timestamp: T0 }),
        record(11, { timestamp: T0 + 300_000 }),
        record(12, { timestamp: T0 + 601_000 }),
        record(13, { timestamp: T0 + 602_000, user_id: CAL }),
        record(14, { timestamp: T0 + 603_000, user_id: CAL, deleted: true }),
        record(15, { timestamp: T0 + 604_000, user_id: CAL }),
      ],
    });
    const days = screen.getAllByRole("region").map((region) => region.getAttribute("aria-label"));
    expect(days).toEqual(["December 20, 2026", "December 31, 2026", "Yesterday", "Today"]);
    expect(within(screen.getByRole("region", { name: "Yesterday" })).getByText("message 3")).toBeTruthy();

    const headers = [1, 2, 3, 10, 11, 12, 13, 15].map((id) => hasHeader(item(id)));
    expect(headers).toEqual([true, true, true, true, false, true, true, true]);
    expect(item(14).textContent).toBe("[Message deleted]");
    await waitFor(() => expect(within(item(10)).getByText("Bea Rowe")).toBeTruthy());
    expect(screen.getByText("This is the very beginning of the #general channel. Team talk")).toBeTruthy();
  });

  it("names every message row by its author and time, follow-ups and deleted ones too", async () => {
    const clock = new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit" });
    const { item } = await setup({
      records: [
        record(1, { timestamp: T0 }),
        record(2, { timestamp: T0 + 120_000 }), // a follow-up, without a header of its own
        record(3, { timestamp: T0 + 240_000, user_id: ME }),
        record(4, { timestamp: T0 + 360_000, deleted: true }),
      ],
    });
    const rows: Array<[number, string]> = [
      [1, `Bea Rowe, ${clock.format(T0)}`],
      [2, `Bea Rowe, ${clock.format(T0 + 120_000)}`],
      [3, `You, ${clock.format(T0 + 240_000)}`],
      [4, `Bea Rowe, ${clock.format(T0 + 360_000)}`],
    ];
    expect(hasHeader(item(2))).toBe(false);
    for (const [id, name] of rows) {
      await waitFor(() =>
        expect(screen.getAllByRole("article", { name })).toContain(item(id).closest("article")),
      );
    }
    // The name is not part of what the row shows.
    expect(item(4).textContent).toBe("[Message deleted]");
  });

  it("shows call lifecycle messages as chips and hides the rest of it", async () => {
    const { item } = await setup({
      records: [
        record(1, { text: "Started a video call", timestamp: T0 }),
        record(2, { text: "Joined the call.", timestamp: T0 + 5000 }),
        record(3, { text: "Call ended · 4m 5s", timestamp: T0 + 245_000 }),
        record(4, { text: "Started an audio call", timestamp: T0 + 300_000 }),
        record(5, { text: "Call missed", timestamp: T0 + 310_000 }),
      ],
    });
    // Each chip says when its call started, as the message headers write times.
    const time = (ms: number) =>
      new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit" }).format(ms);
    expect(item(1).textContent).toBe(`Video call · ${time(T0)} · 4m 5s`);
    expect(item(4).textContent).toBe(`Audio call · ${time(T0 + 300_000)} · Ended`);
    for (const id of [2, 3, 5]) expect(document.querySelector(`[data-message-id="${id}"]`)).toBeNull();
  });

  it("pages upward from the sentinel, marks where the older page ends and keeps the view in place", async () => {
    // Rows as tall as the list first guesses, so what is shown here is the anchoring of rows
    // added above; first measurements that differ are followed in the Chromium journey.
    layout = stubListLayout({ rowHeight: asFirstGuessed });
    const page = deferred<OlderPage>();
    const ids = Array.from({ length: 30 }, (_, i) => 101 + i);
    const { timeline, item } = await setup({
      records: ids.map((id) => record(id)),
      hasMore: true,
      older: () => page.promise,
    });
    // The list opens at the bottom; the watcher is armed once that first scroll has run.
    expect(layout.distanceFromBottom()).toBe(0);
    await waitFor(() => expect(observers.length).toBeGreaterThan(0));
    expect(observers[observers.length - 1].options).toMatchObject({
      rootMargin: PAGING_ROOT_MARGIN,
      threshold: 0,
    });

    // The first message of the page loses its header once its predecessor arrives; the reader
    // is below that row here, so only rows above them change.
    await act(() => layout.scrollTo(500));
    const reading = item(120);
    const before = layout.viewportTop(reading);
    revealSentinel();
    revealSentinel(); // a second sighting restarts the wait instead of loading twice
    await waitFor(() => expect(timeline.fetchOlderChannelMessages).toHaveBeenCalledTimes(1));
    expect(timeline.fetchOlderChannelMessages).toHaveBeenCalledWith(
      expect.objectContaining({ beforeSeq: 101 }),
    );
    expect(screen.getByText("Loading older messages...")).toBeTruthy();
    expect(layout.viewportTop(item(120))).toBe(before);

    await act(async () =>
      page.resolve({ messages: Array.from({ length: 50 }, (_, i) => record(51 + i)), hasMore: true }),
    );
    expect(screen.queryByText("Loading older messages...")).toBeNull();
    // Fifty rows arrived above, yet the message being read has not moved.
    await waitFor(() => expect(layout.viewportTop(item(120))).toBe(before));
    // The divider sits right above the first message that was there before.
    const divider = screen.getByText("Older messages").closest("[data-index]") as HTMLElement;
    expect(divider.nextElementSibling).toBe(item(101).closest("[data-index]"));
    expect(item(100).compareDocumentPosition(item(101)) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();

    // Still in reach after that page, the sentinel asks for the next one at once.
    await waitFor(() => expect(observers.length).toBe(2)); // armed again once the page was drawn
    revealSentinel();
    expect(timeline.fetchOlderChannelMessages).toHaveBeenCalledTimes(2);
    expect(timeline.fetchOlderChannelMessages).toHaveBeenLastCalledWith(
      expect.objectContaining({ beforeSeq: 51 }),
    );
  });

  it("keeps what a reader at the very top reads in place when the older page arrives", async () => {
    // At the top the day's chip is the first row, and it stays first when a page of the same
    // day comes; the page must arrive above the reader, not in place of what they read.
    layout = stubListLayout({ rowHeight: asFirstGuessed });
    const page = deferred<OlderPage>();
    const { timeline, item } = await setup({
      records: Array.from({ length: 30 }, (_, i) => record(101 + i)),
      hasMore: true,
      older: () => page.promise,
    });
    await waitFor(() => expect(observers.length).toBeGreaterThan(0));
    await act(() => layout.scrollTo(0));
    revealSentinel();
    await waitFor(() => expect(timeline.fetchOlderChannelMessages).toHaveBeenCalledTimes(1));
    await settled();
    const before = layout.viewportTop(item(101));
    await act(async () =>
      page.resolve({ messages: Array.from({ length: 50 }, (_, i) => record(51 + i)), hasMore: true }),
    );
    await settled();
    expect(layout.container().scrollTop).toBeGreaterThan(0);
    expect(layout.viewportTop(item(101))).toBe(before);
  });

  it("keeps a bounded set of rows in the page and follows new messages only from the bottom", async () => {
    const { store, item } = await setup({ records: Array.from({ length: 500 }, (_, i) => record(i + 1)) });
    const rowsInPage = () => document.querySelectorAll("[data-message-id]").length;
    expect(rowsInPage()).toBeLessThan(60);
    expect(layout.viewportTop(item(500))).toBe(600 - 40);

    // A reader at the bottom follows a newcomer down.
    act(() => store.addMessage(CHANNEL.id, toMessage(record(501, { user_id: CAL }), ME)));
    await waitFor(() => expect(layout.distanceFromBottom()).toBe(0));
    expect(item(501)).toBeTruthy();

    // One reading further up stays where they are (once the follow above has come to rest).
    await settled();
    const middle = layout.container().scrollTop / 2;
    await act(() => layout.scrollTo(middle));
    expect(rowsInPage()).toBeLessThan(60);
    const reading = [...document.querySelectorAll<HTMLElement>("[data-message-id]")].find(
      (element) => layout.viewportTop(element) >= 0,
    ) as HTMLElement;
    const readingTop = layout.viewportTop(reading);
    act(() => store.addMessage(CHANNEL.id, toMessage(record(502, { user_id: CAL }), ME)));
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(layout.container().scrollTop).toBe(middle);
    expect(layout.viewportTop(reading)).toBe(readingTop);
    expect(document.querySelector('[data-message-id="502"]')).toBeNull();

    // One's own message brings the list down wherever the reader was.
    act(() => store.addMessage(CHANNEL.id, toMessage(record(503, { user_id: ME }), ME)));
    await waitFor(() => expect(layout.distanceFromBottom()).toBe(0));
    expect(item(503)).toBeTruthy();
    expect(rowsInPage()).toBeLessThan(60);
  });

  it("is one Tab stop: arrows move between messages, scrolling far ones into the window", async () => {
    const { user, item } = await setup({
      records: Array.from({ length: 200 }, (_, i) =>
        record(i + 1, {
          user_id: i % 2 ? CAL : BEA,
          text: `<p>see <a href="https://x.test/${i + 1}">link</a></p>`,
        }),
      ),
    });
    const row = (id: number) => item(id).closest("[data-message-row]") as HTMLElement;
    const tabStops = () =>
      [
        ...document.querySelectorAll<HTMLElement>(
          "[data-message-row], [data-message-row] a, [data-message-row] button",
        ),
      ].filter((element) => element.tabIndex >= 0);
    // The newest row, and nothing in any other row, is in the Tab order.
    await waitFor(() => expect(tabStops().every((element) => row(200).contains(element))).toBe(true));
    expect(row(200).tabIndex).toBe(0);

    act(() => row(200).focus());
    await user.keyboard("{ArrowUp}");
    await waitFor(() => expect(document.activeElement).toBe(row(199)));
    expect(row(200).tabIndex).toBe(-1);
    expect(tabStops().every((element) => row(199).contains(element))).toBe(true);
    // The focused message shows its toolbar, and Tab goes on into its own controls.
    expect(within(row(199)).getByRole("toolbar", { name: "Message actions" })).toBeTruthy();
    await user.tab();
    expect(row(199).contains(document.activeElement) && document.activeElement !== row(199)).toBe(true);

    // Home reaches the oldest loaded message, far outside the drawn window.
    act(() => row(199).focus());
    await user.keyboard("{Home}");
    await waitFor(() => expect(document.activeElement).toBe(row(1)));
    await user.keyboard("{End}");
    await waitFor(() => expect(document.activeElement).toBe(row(200)));
  });

  it("jumps to a pinned message far back, paging back until it is loaded", async () => {
    const history = Array.from({ length: 130 }, (_, i) => record(i + 1));
    const { timeline, events, item, user } = await setup({
      records: history.slice(100),
      hasMore: true,
      older: async ({ beforeSeq }) => {
        const page = history.filter((r) => (r.id as number) < (beforeSeq ?? 0)).slice(-50);
        return { messages: page, hasMore: (page[0]?.id as number) > 1 };
      },
    });
    // A message newer than what is loaded cannot be found by paging back: nothing is fetched.
    act(() =>
      events.emit(
        "messagePinned",
        "c1",
        toEventPin({ id: "p0", messageId: 999, pinnedBy: BEA, pinnedAt: 1 }),
      ),
    );
    await user.click(screen.getByRole("button", { name: "1 pinned message" }));
    await settled();
    expect(timeline.fetchOlderChannelMessages).not.toHaveBeenCalled();

    act(() =>
      events.emit("messagePinned", "c1", toEventPin({ id: "p1", messageId: 7, pinnedBy: BEA, pinnedAt: 2 })),
    );
    await user.click(screen.getByRole("button", { name: "2 pinned messages" }));
    await waitFor(() => expect(item(7).dataset.highlighted).toBe("true"));
    expect(timeline.fetchOlderChannelMessages.mock.calls.map(([args]) => args?.beforeSeq)).toEqual([101, 51]);
    const top = layout.viewportTop(item(7));
    expect(top).toBeGreaterThanOrEqual(0);
    expect(top).toBeLessThan(600);
    expect(document.querySelectorAll("[data-message-id]").length).toBeLessThan(60);
  });

  it("shows a load error in place of the list", async () => {
    const store = new ChannelStore({
      fetchChannelBootstrap: async () => {
        throw new Error("Channel not found");
      },
      fetchOlderChannelMessages: vi.fn(),
      fetchChannelMessagesAfterSeq: vi.fn(),
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    await store.bootstrap("c1", "token-1", ME);
    const snapshot = store.getSnapshot();
    render(
      <PaneServicesProvider
        services={{
          store,
          api: { fetchChannelBookmarks: async () => ({ messageIds: [] }) } as unknown as PaneApi,
          events: new ChatEventHub(),
          users: new UserCache(),
          connection: constantStore<ConnectionKind>("online"),
        }}
      >
        <ChatArea
          channel={CHANNEL}
          messages={[]}
          pins={[]}
          loading={snapshot.loading}
          error={snapshot.error}
          {...fixedProps}
        />
      </PaneServicesProvider>,
    );
    expect(screen.getByRole("alert").textContent).toBe("Error: Channel not found");
    expect(screen.getByRole("note").textContent).toBe("The message composer is not built yet.");
    expect(screen.getByRole("button", { name: "Start audio call" }).hasAttribute("disabled")).toBe(true);
  });
});

describe("sends of one's own", () => {
  const own = (id: string, fields: Record<string, unknown>) => ({
    ...toMessage(record(0, { user_id: ME, text: `<p>${id}</p>` }), ME),
    id,
    timestamp: T0 + 60_000,
    ...fields,
  });

  it("shows a follow-up's edit and its send state after its own text", async () => {
    const { store, item } = await setup({
      records: [
        record(1, { user_id: ME }),
        record(2, { user_id: ME, edited: true }),
        record(3, { user_id: ME }),
      ],
    });
    const follows = (first: Node, then: Node) =>
      Boolean(first.compareDocumentPosition(then) & Node.DOCUMENT_POSITION_FOLLOWING);
    expect(hasHeader(item(2))).toBe(false);
    expect(follows(within(item(2)).getByText("message 2"), within(item(2)).getByText("(edited)"))).toBe(true);
    expect(within(item(3)).queryByText("(edited)")).toBeNull();

    act(() => {
      store.addMessage(CHANNEL.id, own("temp-b", { _optimistic: true, timestamp: T0 + 61_000 }));
      store.markMessageAsFailed(CHANNEL.id, "temp-b", "Message too long");
    });
    const failed = item("temp-b");
    expect(hasHeader(failed)).toBe(false);
    const text = within(failed).getByText("temp-b");
    expect(follows(text, within(failed).getByText("Not sent"))).toBe(true);
    expect(follows(text, within(failed).getByRole("button", { name: "Retry" }))).toBe(true);
    // Nothing of it shows on the message above.
    expect(within(item(3)).queryByText("Not sent")).toBeNull();
  });

  it("read sending, waiting for the connection while it is down, and not sent with Retry", async () => {
    const { store, item, connection } = await setup({ records: [record(1), record(2, { user_id: ME })] });
    act(() => {
      store.addMessage(CHANNEL.id, own("temp-a", { _optimistic: true }));
      // A follow-up of the same author has no header; its state still shows.
      store.addMessage(CHANNEL.id, own("temp-b", { _optimistic: true, timestamp: T0 + 61_000 }));
    });
    expect(within(item("temp-a")).getByText("Sending…")).toBeTruthy();
    expect(within(item("temp-b")).getByText("Sending…")).toBeTruthy();
    expect(within(item(2)).queryByText("Sending…")).toBeNull();

    act(() => connection.set("reconnecting"));
    expect(within(item("temp-a")).getByText("Waiting for connection")).toBeTruthy();
    act(() => connection.set("offline"));
    expect(within(item("temp-b")).getByText("Waiting for connection")).toBeTruthy();

    act(() => store.markMessageAsFailed(CHANNEL.id, "temp-a", "Message too long"));
    const failed = within(item("temp-a")).getByText("Not sent");
    expect(failed.getAttribute("title")).toBe("Message too long");
    expect(within(item("temp-a")).getByRole("button", { name: "Retry" })).toBeTruthy();
    expect(within(item("temp-a")).queryByText("Waiting for connection")).toBeNull();
  });
});

describe("hostile content", () => {
  it("renders message HTML and other users' names without running anything", async () => {
    const hostile = [
      "<p>hello</p>",
      '<img src="x" onerror="window.__pwned = 1">',
      "<script>window.__pwned = 2</script>",
      '<a href="javascript:window.__pwned = 3">click</a>',
      "<svg><script>window.__pwned = 4</script></svg>",
      '<form id="getElementById"><input name="cookie"></form>',
    ].join("");
    const { item } = await setup({
      records: [
        record(1, { text: hostile }),
        record(2, {
          user_id: "app-0001",
          is_bot: true,
          bot_name: '<img src=x onerror="window.__pwned = 5">',
          bot_avatar_url: "javascript:window.__pwned = 6",
          attachments: [{ id: "a1", name: "<b>report</b>.pdf", url: "javascript:alert(1)", key: "k" }],
        }),
      ],
    });
    const body = item(1);
    expect(body.querySelector("img, script, svg, form, input")).toBeNull();
    expect(within(body).getByText("click").getAttribute("href")).toBeNull();
    expect(within(body).getByText("hello")).toBeTruthy();
    const bot = item(2);
    expect(within(bot).getByText('<img src=x onerror="window.__pwned = 5">')).toBeTruthy();
    expect(within(bot).getByText("<b>report</b>.pdf").closest("a")).toBeNull();
    expect(bot.querySelector("img")).toBeNull();
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
  });
});

describe("reactions", () => {
  const thumbs = (count: number, userIds: string[]) => ({ emoji: "👍", count, userIds });

  it("shows a toggle at once and lets the service's list win", async () => {
    const { api, store, item, user } = await setup({
      records: [record(1, { reactions_agg: [thumbs(1, [BEA])] })],
    });
    const chip = () => within(item(1)).getByTitle(/reacted$/);
    expect(chip().textContent).toBe("👍1");

    await user.click(chip());
    expect(chip().textContent).toBe("👍2");
    expect(chip().getAttribute("title")).toBe("2 people reacted");
    expect(chip().getAttribute("aria-pressed")).toBe("true");
    expect(api.withStoredToken.toggleReaction).toHaveBeenCalledWith("c1", "1", "👍", "add");

    // The realtime event carries the service's list, which replaces the guess.
    act(() => store.setReactions("c1", "1", toRealtimeReactions([thumbs(5, [BEA, ME, "x", "y", "z"])], ME)));
    expect(chip().textContent).toBe("👍5");

    await user.click(chip());
    expect(api.withStoredToken.toggleReaction).toHaveBeenLastCalledWith("c1", "1", "👍", "remove");
    expect(chip().textContent).toBe("👍4");
  });

  it("rolls back a refused toggle and logs it", async () => {
    const { api, item, user } = await setup({ records: [record(1, { reactions_agg: [thumbs(1, [ME])] })] });
    const refused = deferred<void>();
    api.withStoredToken.toggleReaction.mockReturnValueOnce(refused.promise);
    const log = vi.spyOn(console, "error").mockImplementation(() => {});

    // Removing the only reaction of its only reactor removes the chip.
    await user.click(within(item(1)).getByTitle("1 person reacted"));
    expect(within(item(1)).queryByTitle(/reacted$/)).toBeNull();
    await act(async () => refused.reject(new Error("Failed to toggle reaction")));
    expect(log).toHaveBeenCalledWith("Failed to toggle reaction:", expect.any(Error));
    expect(within(item(1)).getByTitle("1 person reacted").textContent).toBe("👍1");
  });

  it("adds from the picker and from the quick buttons, rolling back a refused add", async () => {
    const { api, hoverItem, item, user } = await setup({ records: [record(1)] });
    const toolbar = await hoverItem(1);
    expect(toolbar.getAllByRole("button").map((button) => button.getAttribute("aria-label"))).toEqual([
      "React 👍",
      "React ✅",
      "Add reaction",
      "Start thread",
      "Pin message",
      "Bookmark message",
    ]);
    await user.click(toolbar.getByRole("button", { name: "React ✅" }));
    expect(api.withStoredToken.toggleReaction).toHaveBeenLastCalledWith("c1", "1", "✅", "add");

    api.withStoredToken.toggleReaction.mockRejectedValueOnce(new Error("nope"));
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    // With reactions present the toolbar opens the picker at the reactions row.
    await user.click(within(screen.getByRole("toolbar")).getByRole("button", { name: "Add reaction" }));
    const choices = screen.getAllByRole("button", { name: /^React with / });
    expect(choices.map((button) => button.textContent).join("")).toBe("👍❤️😂😮😢🎉🔥🚀👀");
    await user.click(screen.getByRole("button", { name: "React with 🎉" }));
    expect(api.withStoredToken.toggleReaction).toHaveBeenLastCalledWith("c1", "1", "🎉", "add");
    await waitFor(() => expect(log).toHaveBeenCalledWith("Failed to add reaction:", expect.any(Error)));
    expect(within(item(1)).queryByText("🎉")).toBeNull();
    expect(screen.queryByRole("button", { name: "React with 🎉" })).toBeNull();
  });
});

describe("edit, delete and pin change the list only through the realtime event", () => {
  it("edits in place and waits for the edit event", async () => {
    const { api, store, hoverItem, item, user } = await setup({
      records: [record(1, { user_id: ME, text: "<p>first draft</p>" })],
    });
    api.withStoredToken.editMessage.mockRejectedValueOnce(new Error("Failed to edit message"));
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    await user.click((await hoverItem(1)).getByRole("button", { name: "Edit message" }));
    const box = screen.getByRole("textbox", { name: "Edit message..." });
    expect(editorOf(box).getText()).toBe("first draft");
    act(() => {
      editorOf(box).commands.clearContent(true);
    });
    typeText("second <draft>", box);
    press("Enter", {}, box);
    await nextFrame();
    await waitFor(() => expect(log).toHaveBeenCalledWith("Failed to edit message:", expect.any(Error)));
    expect(screen.getByRole("textbox", { name: "Edit message..." })).toBeTruthy();

    await user.click(screen.getByRole("button", { name: "Save" }));
    expect(api.withStoredToken.editMessage).toHaveBeenLastCalledWith(
      "c1",
      "1",
      "<p>second &lt;draft&gt;</p>",
    );
    await waitFor(() => expect(screen.queryByRole("textbox", { name: "Edit message..." })).toBeNull());
    expect(store.getSnapshot().messages.get("1")?.text).toBe("<p>first draft</p>");
    expect(within(item(1)).getByText("first draft")).toBeTruthy();

    act(() => store.updateMessage("c1", "1", { text: "<p>second &lt;draft&gt;</p>", edited: true }));
    expect(within(item(1)).getByText("second <draft>")).toBeTruthy();
    expect(within(item(1)).getByText("(edited)")).toBeTruthy();
  });

  it("keeps a message being edited in the page while the reader scrolls far away", async () => {
    const { hoverItem, item, user } = await setup({
      records: Array.from({ length: 300 }, (_, i) => record(i + 1, { user_id: i === 299 ? ME : BEA })),
    });
    await user.click((await hoverItem(300)).getByRole("button", { name: "Edit message" }));
    const box = screen.getByRole("textbox", { name: "Edit message..." });
    act(() => {
      editorOf(box).commands.focus("end");
    });
    typeText(" and more", box);
    await act(() => layout.scrollTo(0));
    expect(document.querySelectorAll("[data-message-id]").length).toBeLessThan(60);
    expect(item(1)).toBeTruthy();
    // Far above the window, the edited row is still drawn at its own place, draft and all.
    expect(layout.viewportTop(item(300))).toBeGreaterThan(600);
    expect(editorOf(screen.getByRole("textbox", { name: "Edit message..." })).getText()).toBe(
      "message 300 and more",
    );
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(document.querySelector('[data-message-id="300"]')).toBeNull());
  });

  it("deletes after confirmation and waits for the delete event", async () => {
    const { api, store, hoverItem, item, user } = await setup({ records: [record(1, { user_id: ME })] });
    await user.click((await hoverItem(1)).getByRole("button", { name: "Delete message" }));
    const dialog = await screen.findByRole("dialog", { name: "Delete Message" });
    expect(
      within(dialog).getByText("Are you sure you want to delete this message? This action cannot be undone."),
    ).toBeTruthy();
    await user.click(within(dialog).getByRole("button", { name: "Delete" }));
    expect(api.withStoredToken.deleteMessage).toHaveBeenCalledWith("c1", "1");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(within(item(1)).getByText("message 1")).toBeTruthy();

    act(() => store.updateMessage("c1", "1", { deleted: true }));
    expect(item(1).textContent).toBe("[Message deleted]");
  });

  it("pins through the service and shows the pin when the event arrives", async () => {
    const { api, events, hoverItem, item, user } = await setup({ records: [record(1), record(2)] });
    const pinsButton = () => screen.getByRole("button", { name: /pinned message/ });
    await waitFor(() => expect(api.fetchChannelPins).toHaveBeenCalled());
    expect(pinsButton().getAttribute("aria-label")).toBe("No pinned messages");

    await user.click((await hoverItem(2)).getByRole("button", { name: "Pin message" }));
    expect(api.withStoredToken.pinMessage).toHaveBeenCalledWith("c1", "2");
    expect(within(item(2)).queryByRole("img", { name: "Pinned" })).toBeNull();

    act(() =>
      events.emit("messagePinned", "c1", toEventPin({ id: "p1", messageId: 2, pinnedBy: BEA, pinnedAt: 1 })),
    );
    expect(within(item(2)).getByRole("img", { name: "Pinned" })).toBeTruthy();
    expect(pinsButton().getAttribute("aria-label")).toBe("1 pinned message");
    expect(screen.getByRole("toolbar").querySelector('[aria-label="Unpin message"]')).toBeTruthy();

    await user.click(pinsButton());
    await waitFor(() => expect(item(2).dataset.highlighted).toBe("true"));

    await user.click((await hoverItem(2)).getByRole("button", { name: "Unpin message" }));
    expect(api.withStoredToken.unpinMessage).toHaveBeenCalledWith("c1", "2");
    act(() => events.emit("messageUnpinned", "c1", "2"));
    expect(within(item(2)).queryByRole("img", { name: "Pinned" })).toBeNull();
  });

  it("disables editing of an app message with blocks", async () => {
    const { hoverItem } = await setup({
      records: [record(1, { user_id: ME, is_bot: true, bot_name: "GitHub", blocks: [{ type: "section" }] })],
    });
    const edit = (await hoverItem(1)).getByRole("button", { name: "Not editable" });
    expect(edit.hasAttribute("disabled")).toBe(true);
  });
});

describe("bookmarks", () => {
  it("shows a toggle at once, removes by the matching bookmark and rolls back a refusal", async () => {
    const { api, hoverItem, item, user } = await setup({ records: [record(1), record(2)] });
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const adding = deferred<object>();
    api.addBookmark.mockReturnValueOnce(adding.promise);
    await user.click((await hoverItem(1)).getByRole("button", { name: "Bookmark message" }));
    expect(within(item(1)).getByRole("img", { name: "Bookmarked" })).toBeTruthy();
    expect(api.addBookmark).toHaveBeenCalledWith({ channelId: "c1", messageId: "1" });
    await act(async () => adding.reject(new Error("Failed to add bookmark")));
    expect(log).toHaveBeenCalledWith("Failed to toggle bookmark:", expect.any(Error));
    expect(within(item(1)).queryByRole("img", { name: "Bookmarked" })).toBeNull();

    await user.click((await hoverItem(2)).getByRole("button", { name: "Bookmark message" }));
    await waitFor(() => expect(api.addBookmark).toHaveBeenCalledTimes(2));
    api.fetchAllBookmarks.mockResolvedValueOnce({
      bookmarks: [
        { bookmarkId: "b-other", channelId: "c9", messageId: 2 },
        { bookmarkId: "b-2", channelId: "c1", messageId: 2 },
      ],
    } as never);
    await user.click((await hoverItem(2)).getByRole("button", { name: "Remove bookmark" }));
    await waitFor(() => expect(api.deleteBookmark).toHaveBeenCalledWith({ bookmarkId: "b-2" }));
    expect(within(item(2)).queryByRole("img", { name: "Bookmarked" })).toBeNull();
  });
});

import { ReadMarkers } from "@client/chat/readMarkers";
import { type Channel, toMessage } from "@client/shared/records";
import { describe, expect, it, vi } from "vitest";
import { type ChannelListEvent, reduceChannelList } from "./channelList";

const ch = (id: string, fields: Partial<Channel> = {}): Channel => ({
  id,
  name: id,
  description: "about",
  isPublic: true,
  isDm: false,
  orgId: "o",
  createdAt: "2026-01-01T00:00:00Z",
  unreadCount: 0,
  lastReadAt: null,
  ...fields,
});

function markers(raised: Record<string, number> = {}) {
  const receipts: unknown[] = [];
  const readMarkers = new ReadMarkers({
    markChannelAsRead: (channelId, receipt) => receipts.push([channelId, receipt]),
    now: () => 1_000_000,
  });
  for (const [channelId, seq] of Object.entries(raised)) readMarkers.raise(channelId, seq);
  return { readMarkers, receipts };
}

type Summary = Array<Pick<Channel, "id"> & Partial<Channel>>;
const list = [ch("a", { unreadCount: 2, lastMessageSeq: 8 }), ch("b", { createdAt: "2026-03-01T00:00:00Z" })];

describe("reduceChannelList", () => {
  const cases: Array<[string, ChannelListEvent, Record<string, number>, Summary, unknown[]]> = [
    [
      "a load sorts oldest first, fills the workspace and keeps counts the client read past at 0",
      {
        type: "loaded",
        orgId: "org-1",
        channels: [
          ch("late", { createdAt: "2026-05-01T00:00:00Z", orgId: "" }),
          ch("read", { unreadCount: 3, lastMessageSeq: 9, lastReadSeq: 2 }),
          ch("new", { unreadCount: 1, lastMessageSeq: 12 }),
        ],
      },
      { read: 9, new: 10 },
      [
        { id: "read", unreadCount: 0, lastReadSeq: 9 },
        { id: "new", unreadCount: 1 },
        { id: "late", orgId: "org-1" },
      ],
      [],
    ],
    [
      "an unread update counts, unless the client read past it",
      { type: "unread", channelId: "b", count: 4, seq: 12 },
      { b: 12 },
      [
        { id: "a", unreadCount: 2 },
        { id: "b", unreadCount: 0, lastMessageSeq: 12 },
      ],
      [],
    ],
    [
      "a message in the channel being read is read at once",
      {
        type: "message",
        channelId: "a",
        message: toMessage({ id: 9, text: "hi", user_id: "u2" }, null),
        readingChannelId: "a",
        currentUserId: "me",
      },
      {},
      [{ id: "a", unreadCount: 0, lastMessageSeq: 9, lastMessageText: "hi" }, { id: "b" }],
      [["a", { timestamp: 1_000_000, lastReadSeq: 9 }]],
    ],
    [
      "a message in a channel nobody reads here raises its count",
      {
        type: "message",
        channelId: "a",
        message: toMessage({ id: 9, text: "hi", user_id: "u2" }, null),
        readingChannelId: null,
        currentUserId: "me",
      },
      {},
      [{ id: "a", unreadCount: 3, lastMessageSeq: 9 }, { id: "b" }],
      [],
    ],
    ["a deletion drops the channel", { type: "deleted", channelId: "a" }, {}, [{ id: "b" }], []],
    [
      "a created channel is appended with the workspace, replacing an entry with its id",
      { type: "created", channel: ch("a", { orgId: "", name: "renamed" }), orgId: "org-1" },
      {},
      [{ id: "b" }, { id: "a", name: "renamed", orgId: "org-1" }],
      [],
    ],
    [
      "a new direct message is appended, read, private and created now",
      { type: "directMessage", channel: ch("d", { isDm: true, orgId: "" }), orgId: "org-1", now: 0 },
      {},
      [
        { id: "a" },
        { id: "b" },
        {
          id: "d",
          orgId: "org-1",
          description: null,
          isPublic: false,
          createdAt: "1970-01-01T00:00:00.000Z",
          unreadCount: 0,
        },
      ],
      [],
    ],
    [
      "a direct message already listed stays as it is",
      { type: "directMessage", channel: ch("a", { description: "changed" }), orgId: "org-1", now: 0 },
      {},
      [{ id: "a", description: "about" }, { id: "b" }],
      [],
    ],
    [
      "fields changed in the settings are merged",
      { type: "updated", channelId: "b", fields: { name: "better", description: null } },
      {},
      [{ id: "a" }, { id: "b", name: "better", description: null }],
      [],
    ],
    [
      "an opened channel with unread messages is read up to the timeline",
      { type: "openedUnread", channelId: "a", timelineSeq: 7 },
      {},
      [{ id: "a", unreadCount: 0, lastReadSeq: 7, lastReadAt: "1970-01-01T00:16:40.000Z" }, { id: "b" }],
      [["a", { timestamp: 1_000_000, lastReadSeq: 7 }]],
    ],
    [
      "or up to the channel's newest message without one",
      { type: "openedUnread", channelId: "a", timelineSeq: null },
      {},
      [{ id: "a", unreadCount: 0, lastReadSeq: 8 }, { id: "b" }],
      [["a", { timestamp: 1_000_000, lastReadSeq: 8 }]],
    ],
  ];
  it.each(cases)("%s", (_name, event, raised, expected, expectedReceipts) => {
    vi.spyOn(console, "info").mockImplementation(() => {});
    const { readMarkers, receipts } = markers(raised);
    const before = structuredClone(list);
    const after = reduceChannelList(list, event, readMarkers);
    expect(after).toEqual(expected.map((fields) => expect.objectContaining(fields)));
    expect(after).toHaveLength(expected.length);
    expect(receipts).toEqual(expectedReceipts);
    expect(list).toEqual(before);
  });
});

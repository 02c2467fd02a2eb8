import { type Channel, type MessageRecord, toMessage } from "@client/shared/records";
import { describe, expect, it, vi } from "vitest";
import { ChannelStore } from "./channelStore";
import { ReadMarkers } from "./readMarkers";

const NOW = Date.UTC(2025, 0, 2, 3, 4, 5);

const channel = (id: string, fields: Partial<Channel> = {}): Channel => ({
  id,
  name: id,
  description: null,
  isPublic: true,
  isDm: false,
  orgId: "o1",
  createdAt: "2025-01-01T00:00:00Z",
  unreadCount: 0,
  lastReadAt: null,
  ...fields,
});

function setup() {
  vi.spyOn(console, "info").mockImplementation(() => {});
  const markChannelAsRead = vi.fn();
  const markers = new ReadMarkers({ markChannelAsRead, now: () => NOW });
  return { markers, markChannelAsRead };
}

describe("read markers", () => {
  it("marks an opened channel with unread messages read up to the timeline, else up to the record", () => {
    const { markers, markChannelAsRead } = setup();
    const unread = channel("A", { unreadCount: 4, lastMessageId: "30" });
    expect(markers.markOpenChannelRead(unread, 28)).toMatchObject({
      unreadCount: 0,
      lastReadSeq: 28,
      lastReadAt: new Date(NOW).toISOString(),
    });
    expect(markers.markOpenChannelRead(unread, null).lastReadSeq).toBe(30);
    expect(markers.get("A")).toBe(30);
    expect(markers.markOpenChannelRead(channel("B", { unreadCount: 1 }), null)).toMatchObject({
      unreadCount: 0,
    });
    expect(markers.get("B")).toBeUndefined();
    expect(markChannelAsRead.mock.calls).toEqual([
      ["A", { timestamp: NOW, lastReadSeq: 28 }],
      ["A", { timestamp: NOW, lastReadSeq: 30 }],
      ["B", NOW],
    ]);
    // Nothing unread: nothing sent, the record unchanged.
    const read = channel("C");
    expect(markers.markOpenChannelRead(read, 5)).toBe(read);
    expect(markChannelAsRead).toHaveBeenCalledTimes(3);
  });

  it("reads realtime messages of the channel being read at once and keeps every list entry current", () => {
    const { markers, markChannelAsRead } = setup();
    const list = [channel("A"), channel("B", { unreadCount: 2 })];
    const message = (id: number | string, extra: Partial<MessageRecord> = {}) =>
      toMessage({ id, text: "hi", user_id: "u2", timestamp: "1700000000000", ...extra }, null);
    const [a] = markers.applyRealtimeMessage(list, "A", message(41), "A");
    expect(a).toMatchObject({
      lastMessageId: "41",
      lastMessageText: "hi",
      lastMessageUserId: "u2",
      lastMessageTimestamp: 1_700_000_000_000,
      lastMessageSeq: 41,
      unreadCount: 0,
    });
    // Elsewhere another person's new message counts: the service counts only for windows
    // that have not joined the channel.
    const [, b] = markers.applyRealtimeMessage(list, "B", message("x", { message_seq: "7" }), "A");
    expect(b).toMatchObject({ lastMessageId: "x", lastMessageSeq: 7, unreadCount: 3 });
    expect(markChannelAsRead.mock.calls).toEqual([["A", { timestamp: NOW, lastReadSeq: 41 }]]);
    expect(markers.get("A")).toBe(41);
  });

  const counted: Array<[string, Partial<MessageRecord>, Partial<Channel>, number | undefined, number]> = [
    ["another person's newer message counts", {}, { lastMessageSeq: 19 }, undefined, 3],
    ["one's own message (from another window) does not", { user_id: "me" }, {}, undefined, 2],
    ["nor one already read here", {}, {}, 20, 2],
    ["nor one the service has as read", {}, { lastReadSeq: 20 }, undefined, 2],
    ["nor one the list already shows as the newest", {}, { lastMessageId: "20" }, undefined, 2],
    ["nor a deleted one", { deleted: true }, {}, undefined, 2],
    ["nor one without a sequence number", { id: "x" }, {}, undefined, 2],
  ];
  it.each(counted)("a message in a channel not being read: %s", (_name, fields, record, marker, expected) => {
    const { markers, markChannelAsRead } = setup();
    if (marker !== undefined) markers.raise("A", marker);
    const message = toMessage({ id: 20, text: "hi", user_id: "u2", timestamp: 1, ...fields }, null);
    const [a] = markers.applyRealtimeMessage(
      [channel("A", { unreadCount: 2, ...record })],
      "A",
      message,
      null,
      "me",
    );
    expect(a.unreadCount).toBe(expected);
    expect(markChannelAsRead).not.toHaveBeenCalled();
  });

  const unread: Array<[string, number | undefined, Partial<Channel>, number, number, Partial<Channel>]> = [
    ["a count at or below the marker is stale", 42, {}, 3, 40, { unreadCount: 0, lastMessageSeq: 40 }],
    ["a count past the marker stands", 42, {}, 3, 45, { unreadCount: 3, lastMessageSeq: 45 }],
    ["without a marker the count stands", undefined, {}, 3, 40, { unreadCount: 3 }],
    ["no sequence: the record's newest decides", 42, { lastMessageId: "42" }, 5, 0, { unreadCount: 0 }],
    ["no sequence anywhere: the count stands", 42, {}, 5, 0, { unreadCount: 5 }],
  ];
  it.each(unread)("unread update: %s", (_name, marker, fields, count, seq, expected) => {
    const { markers } = setup();
    if (marker !== undefined) markers.raise("A", marker);
    const [a, b] = markers.applyUnreadUpdate(
      [channel("A", fields), channel("B", { unreadCount: 9 })],
      "A",
      count,
      seq,
    );
    expect(a).toMatchObject(expected);
    expect(b.unreadCount).toBe(9);
  });

  it("clears counts of a reloaded list that this client has read past", () => {
    const { markers } = setup();
    markers.raise("A", 50);
    markers.raise("B", 10);
    const [a, b, c] = markers.reconcileLoadedChannels([
      channel("A", { unreadCount: 2, lastMessageId: "50", lastReadSeq: 48 }),
      channel("B", { unreadCount: 2, lastMessageSeq: 12 }),
      channel("C", { unreadCount: 1, lastMessageId: "1" }),
    ]);
    expect(a).toMatchObject({ unreadCount: 0, lastReadSeq: 50 });
    expect(b.unreadCount).toBe(2);
    expect(c.unreadCount).toBe(1);
  });

  it("catches the open channel up after a reconnect and marks what came read", async () => {
    const { markers, markChannelAsRead } = setup();
    const after = vi.fn(async (_args: { afterSeq: number }) => ({ messages: [] as MessageRecord[] }));
    const store = new ChannelStore({
      fetchChannelBootstrap: async () => ({ messages: [{ id: 12, text: "x", user_id: "u2", timestamp: 0 }] }),
      fetchOlderChannelMessages: async () => ({ messages: [] }),
      fetchChannelMessagesAfterSeq: after,
    });
    await markers.afterReconnect(store, "tok");
    expect(after).not.toHaveBeenCalled();
    await store.bootstrap("A", "tok", "me");
    after.mockClear();
    after.mockResolvedValueOnce({ messages: [{ id: 13, text: "x", user_id: "u2", timestamp: 1 }] });
    await markers.afterReconnect(store, "tok");
    expect(after).toHaveBeenCalledWith({ channelId: "A", token: "tok", afterSeq: 12, limit: 100 });
    expect(markChannelAsRead).toHaveBeenCalledWith("A", { timestamp: NOW, lastReadSeq: 13 });
    expect(markers.get("A")).toBe(13);

    // Not being read (another view, another application): caught up, but nothing is read.
    after.mockResolvedValueOnce({ messages: [{ id: 14, text: "x", user_id: "u2", timestamp: 2 }] });
    await markers.afterReconnect(store, "tok", () => false);
    expect(store.getSnapshot().messageOrder).toContain("14");
    expect(markChannelAsRead).toHaveBeenCalledTimes(1);
    expect(markers.get("A")).toBe(13);
  });
});

import { ChannelStore, selectOrderedMessages } from "@client/chat/channelStore";
import { type ChatMessage, type MessageRecord, toMessage } from "@client/shared/records";
import { describe, expect, it, vi } from "vitest";
import { dispatchServerMessage } from "./dispatcher";
import { ChatEventHub, type ChatEventKind } from "./events";

const me = "me";
const T0 = 1_700_000_000_000;
const kinds: ChatEventKind[] = [
  "unread",
  "channelDeleted",
  "channelMembershipAdded",
  "workspaceAccessRevoked",
  "message",
  "messageEdit",
  "messageDelete",
  "threadAdded",
  "threadEdited",
  "threadDeleted",
  "subscribed",
  "reactionToggled",
  "messagePinned",
  "messageUnpinned",
  "presenceBatch",
  "userProfileUpdated",
  "attachmentTranscodeUpdated",
  "callStarted",
  "callUpdated",
  "callJoined",
  "callLeft",
  "callDeclined",
  "callMissed",
  "callEnded",
  "callRingingStopped",
];

const rec = (id: number, extra: Partial<MessageRecord> = {}): MessageRecord => ({
  id,
  text: `m${id}`,
  user_id: "u2",
  timestamp: T0 + id,
  ...extra,
});

async function setup() {
  const after = vi.fn(async (_args: { afterSeq: number; token?: string }) => ({
    messages: [] as MessageRecord[],
  }));
  const store = new ChannelStore({
    fetchChannelBootstrap: async () => ({
      messages: [
        rec(1, { reactions_agg: [{ emoji: "a", count: 1, userIds: ["u2"] }] }),
        rec(2, { attachments_agg: [{ id: "f1", key: "k" }], blocks: [{ type: "poll" }] }),
      ],
      hasMore: false,
    }),
    fetchOlderChannelMessages: async () => ({ messages: [] }),
    fetchChannelMessagesAfterSeq: after,
  });
  await store.bootstrap("A", "tok", me);
  after.mockClear();
  const hub = new ChatEventHub();
  const events: Array<[ChatEventKind, ...unknown[]]> = [];
  for (const kind of kinds) hub.on(kind, (...args: unknown[]) => events.push([kind, ...args]));
  const membership = vi.fn();
  hub.on("membershipChanged", membership);
  const onBoardEvent = vi.fn();
  const showNotification = vi.fn();
  hub.on("notification", showNotification);
  const unknownTypes = new Set<string>();
  // The user cache is told of a new name before any listener hears of it.
  const users = { applyProfile: vi.fn(() => events.push(["cache" as ChatEventKind])) };
  // Replies the thread lists hold: "t5" under message 2.
  const replyParent = (channelId: string, replyId: string) =>
    channelId === "A" && replyId === "t5" ? "2" : null;
  const dispatch = (frame: unknown) =>
    dispatchServerMessage(typeof frame === "string" ? frame : JSON.stringify(frame), hub, {
      timeline: store,
      boards: { applyServerEvent: onBoardEvent },
      replyParent,
      users,
      unknownTypes,
    });
  const message = (id: string) => store.getSnapshot().messages.get(id);
  return {
    store,
    after,
    events,
    membership,
    users,
    onBoardEvent,
    showNotification,
    dispatch,
    message,
  };
}

const call = { id: "k1", channelId: "A", status: "ringing", participants: [] };

describe("hub events of every frame type", () => {
  const cases: Array<[string, Record<string, unknown>, Array<[ChatEventKind, ...unknown[]]>]> = [
    ["unread-count-update", { channelId: "B", unreadCount: 3, lastMessageSeq: 40 }, [["unread", "B", 3, 40]]],
    [
      "unread-count-batch",
      {
        updates: [
          { channelId: "A", unreadCount: 0, lastMessageSeq: 2 },
          { channelId: "B", unreadCount: 1, lastMessageSeq: 9 },
        ],
      },
      [
        ["unread", "A", 0, 2],
        ["unread", "B", 1, 9],
      ],
    ],
    ["mark-read-ack", { channelId: "A", unreadCount: 0, lastReadSeq: 12 }, [["unread", "A", 0, 12]]],
    ["channel-membership-added", { channelId: "C", orgId: "o1" }, [["channelMembershipAdded", "C", "o1"]]],
    [
      "workspace-access-revoked",
      { orgId: "o1", replacementToken: "tok-2", replacementOrgId: "o2" },
      [["workspaceAccessRevoked", "o1", "tok-2", "o2"]],
    ],
    ["workspace-access-revoked", { orgId: "o1" }, [["workspaceAccessRevoked", "o1", null, null]]],
    [
      "thread-edited",
      { channelId: "B", thread: { id: 1, parent_message_id: 4, user_id: "u2", text: "x", edited: true } },
      [
        [
          "threadEdited",
          "B",
          expect.objectContaining({ id: "1", parentMessageId: "4", userId: "u2", text: "x", edited: true }),
        ],
      ],
    ],
    ["thread-deleted", { channelId: "B", threadId: "t1" }, [["threadDeleted", "B", "t1"]]],
    [
      "message-pinned",
      { channelId: "A", pin: { id: "p", messageId: 1, pinnedBy: "u2", pinnedAt: 5 } },
      [
        [
          "messagePinned",
          "A",
          {
            id: "p",
            messageId: "1",
            pinnedBy: "u2",
            pinnedAt: 5,
            messageText: null,
            messageDeleted: null,
            messageUserId: null,
          },
        ],
      ],
    ],
    ["message-unpinned", { channelId: "A", messageId: 1 }, [["messageUnpinned", "A", "1"]]],
    ["call-started", { channelId: "A", call }, [["callStarted", "A", call]]],
    ["call-updated", { channelId: "A", call }, [["callUpdated", "A", call]]],
    ["call-joined", { channelId: "A", call }, [["callJoined", "A", call]]],
    ["call-left", { channelId: "A", call }, [["callLeft", "A", call]]],
    ["call-declined", { channelId: "A", call }, [["callDeclined", "A", call]]],
    ["call-missed", { channelId: "A", call }, [["callMissed", "A", call]]],
    ["call-ended", { channelId: "A", call }, [["callEnded", "A", call]]],
    [
      "call-ringing-stopped",
      { channelId: "A", callId: "k1", reason: "answered" },
      [["callRingingStopped", "A", "k1", "answered"]],
    ],
    [
      "user-profile-updated",
      { orgId: "o1", user: { id: 7, email: "dana@x.test", first_name: "Dana", last_name: null } },
      [
        ["cache" as ChatEventKind],
        ["userProfileUpdated", "o1", { id: "7", email: "dana@x.test", firstName: "Dana", lastName: "" }],
      ],
    ],
    ["joined", { channelId: "B" }, [["subscribed", "B"]]],
    ["authenticated", {}, []],
    [
      "presence-batch",
      { users: [{ userId: "u", presence: "away" }] },
      [["presenceBatch", [{ userId: "u", presence: "away" }]]],
    ],
  ];

  it.each(cases)("%s", async (type, fields, expected) => {
    const t = await setup();
    const before = t.store.getSnapshot();
    t.dispatch({ type, ...fields });
    expect(t.events).toEqual(expected);
    expect(t.store.getSnapshot()).toBe(before);
  });

  it("channel-deleted raises the deletion", async () => {
    const t = await setup();
    t.dispatch({ type: "channel-deleted", channelId: "B" });
    expect(t.events).toEqual([["channelDeleted", "B"]]);
  });

  it("reports a frame type it does not know once per type", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const t = await setup();
    const before = t.store.getSnapshot();
    t.dispatch({ type: "something-new", channelId: "A" });
    t.dispatch({ type: "something-new", channelId: "B" });
    t.dispatch({ type: "something-else" });
    expect(warn.mock.calls).toEqual([
      ["[WS] Ignoring frame of unknown type:", "something-new"],
      ["[WS] Ignoring frame of unknown type:", "something-else"],
    ]);
    expect(t.events).toEqual([]);
    expect(t.store.getSnapshot()).toBe(before);
  });

  it("raises membership changes of known roles only", async () => {
    const t = await setup();
    for (const role of ["owner", "admin", "member", "guest", undefined]) {
      t.dispatch({ type: "workspace-membership-changed", orgId: "o1", role });
    }
    expect(t.membership.mock.calls).toEqual([
      [{ orgId: "o1", role: "owner" }],
      [{ orgId: "o1", role: "admin" }],
      [{ orgId: "o1", role: "member" }],
    ]);
  });

  it("hands notifications, board events and service errors on", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const t = await setup();
    t.dispatch({ type: "notification", title: "Sam mentioned you", body: "in #general" });
    t.dispatch({ type: "task-card-moved", actorId: "u2", card: { id: "c" } });
    t.dispatch({ type: "task-card-details-updated", actorId: "u2", cardId: "c" });
    t.dispatch({ type: "error", error: "Channel not found" });
    expect(t.showNotification).toHaveBeenCalledWith("Sam mentioned you", "in #general");
    expect(t.onBoardEvent.mock.calls.map(([event]) => event.type)).toEqual([
      "task-card-moved",
      "task-card-details-updated",
    ]);
    // The board store tells its card dialogs itself, after its own actor check.
    expect(errors).toHaveBeenCalledWith("[WS] Error:", "Channel not found");
    expect(t.events).toEqual([]);
  });
});

describe("store updates of the open channel", () => {
  it("message: stored once in the open channel, only raised for another", async () => {
    const t = await setup();
    const record = rec(3, { text: "hi", reactions_agg: [{ emoji: "x", count: 1, userIds: [me] }] });
    t.dispatch({ type: "message", channelId: "A", message: record });
    t.dispatch({ type: "message", channelId: "A", message: { ...record, text: "changed" } });
    expect(t.store.getSnapshot().messageOrder).toEqual(["1", "2", "3"]);
    expect(t.message("3")).toMatchObject({ text: "hi", reactions: [{ hasCurrentUser: true }] });
    const before = t.store.getSnapshot();
    t.dispatch({ type: "message", channelId: "B", message: rec(4) });
    expect(t.store.getSnapshot()).toBe(before);
    expect(t.events.map(([kind, channelId]) => [kind, channelId])).toEqual([
      ["message", "A"],
      ["message", "A"],
      ["message", "B"],
    ]);
    // The event carries the client record the timeline stored.
    expect(t.events[0][2]).toEqual(t.message("3"));
  });

  it("message: replaces the user's optimistic entry by author, text and time", async () => {
    const t = await setup();
    t.store.addMessage("A", {
      ...toMessage({ id: "temp-1", text: "hey", user_id: me, timestamp: T0 + 100 }, me),
      _optimistic: true,
    });
    t.dispatch({
      type: "message",
      channelId: "A",
      message: { id: 3, text: "hey", user_id: me, timestamp: String(T0 + 4000) },
    });
    expect(t.store.getSnapshot().messageOrder).toEqual(["1", "2", "3"]);
  });

  it("joined: fetches what was posted before the service confirmed the subscription", async () => {
    const t = await setup();
    t.after.mockResolvedValueOnce({ messages: [rec(3)] });
    t.dispatch({ type: "joined", channelId: "A" });
    t.dispatch({ type: "joined", channelId: "B" });
    await vi.waitFor(() => expect(t.store.getSnapshot().messageOrder).toEqual(["1", "2", "3"]));
    expect(t.after).toHaveBeenCalledExactlyOnceWith(expect.objectContaining({ afterSeq: 2, token: "tok" }));
    expect(t.events).toEqual([
      ["subscribed", "A"],
      ["subscribed", "B"],
    ]);
  });

  it("message-edited updates text and flag, raised with a string id", async () => {
    const t = await setup();
    t.dispatch({ type: "message-edited", channelId: "A", message: { id: 1, text: "better" } });
    expect(t.message("1")).toMatchObject({ text: "better", edited: true });
    expect(t.events).toEqual([["messageEdit", "A", { id: "1", text: "better" }]]);
  });

  it("message-deleted removes the message", async () => {
    const t = await setup();
    t.dispatch({ type: "message-deleted", channelId: "A", messageId: 1 });
    t.dispatch({ type: "message-deleted", channelId: "B", messageId: 2 });
    expect(t.store.getSnapshot().messageOrder).toEqual(["2"]);
    expect(t.events).toEqual([
      ["messageDelete", "A", "1"],
      ["messageDelete", "B", "2"],
    ]);
  });

  it("thread-added counts the reply on its parent", async () => {
    const t = await setup();
    const thread = { id: "t9", parent_message_id: 2, user_id: "u3" };
    t.dispatch({ type: "thread-added", channelId: "A", thread });
    t.dispatch({ type: "thread-added", channelId: "A", thread: { id: "t10", user_id: "u3" } });
    expect(t.message("2")).toMatchObject({ threadCount: 1, threadParticipantIds: ["u3"] });
    expect(t.events).toEqual([
      ["threadAdded", "A", expect.objectContaining({ id: "t9", parentMessageId: "2", userId: "u3" })],
      ["threadAdded", "A", expect.objectContaining({ id: "t10", parentMessageId: "", userId: "u3" })],
    ]);
  });

  it("thread-deleted lowers the parent it names or the thread lists know, never below zero", async () => {
    const t = await setup();
    for (const id of ["t9", "t5"])
      t.dispatch({
        type: "thread-added",
        channelId: "A",
        thread: { id, parent_message_id: 2, user_id: "u3" },
      });
    t.dispatch({ type: "thread-deleted", channelId: "A", threadId: "t9", parentMessageId: 2 });
    expect(t.message("2")?.threadCount).toBe(1);
    t.dispatch({ type: "thread-deleted", channelId: "A", threadId: "t5" });
    expect(t.message("2")?.threadCount).toBe(0);
    t.dispatch({ type: "thread-deleted", channelId: "A", threadId: "t8", parentMessageId: "2" });
    t.dispatch({ type: "thread-deleted", channelId: "A", threadId: "t7" });
    expect(t.message("2")?.threadCount).toBe(0);
    expect(t.events.slice(2)).toEqual([
      ["threadDeleted", "A", "t9"],
      ["threadDeleted", "A", "t5"],
      ["threadDeleted", "A", "t8"],
      ["threadDeleted", "A", "t7"],
    ]);
  });

  it("reaction-toggled sets the converted list in the previous order and raises it as converted", async () => {
    const t = await setup();
    const reactions = [
      { emoji: "b", count: "2", userIds: ["u3", me] },
      { emoji: "a", count: 2, userIds: ["u2", "u3"] },
    ];
    t.dispatch({ type: "reaction-toggled", channelId: "A", messageId: "1", reactions });
    expect(t.message("1")?.reactions).toEqual([
      { emoji: "a", count: 2, userIds: ["u2", "u3"], hasCurrentUser: false },
      { emoji: "b", count: 2, userIds: ["u3", me], hasCurrentUser: true },
    ]);
    expect(t.events).toEqual([
      [
        "reactionToggled",
        "A",
        "1",
        [
          { emoji: "b", count: 2, userIds: ["u3", me], hasCurrentUser: true },
          { emoji: "a", count: 2, userIds: ["u2", "u3"], hasCurrentUser: false },
        ],
      ],
    ]);
  });

  it("attachment-transcode-updated refreshes the attachment and raises it and the id lists normalised", async () => {
    const t = await setup();
    const attachment = { id: "f1", transcoded_url: "https://cdn/f1.mp3", transcodeStatus: "ready" };
    t.dispatch({
      type: "attachment-transcode-updated",
      channelId: "A",
      attachment,
      messageIds: [2],
      parentMessageIds: [2],
    });
    expect(t.message("2")?.attachments[0]).toMatchObject({
      transcodedUrl: "https://cdn/f1.mp3",
      transcodeStatus: "ready",
    });
    expect(t.events).toEqual([
      [
        "attachmentTranscodeUpdated",
        "A",
        { id: "f1", transcodedUrl: "https://cdn/f1.mp3", transcodeStatus: "ready" },
        ["2"],
        [],
        ["2"],
      ],
    ]);
  });

  const structured: Array<[string, Record<string, unknown>]> = [
    [
      "payload form",
      {
        payload: {
          messageId: 2,
          blocks: '[{"type":"section","text":"v2"}]',
          pollData: { options: [{ id: "o1", votes: [me] }] },
        },
      },
    ],
    [
      "top-level form",
      {
        messageId: "2",
        blocks: [{ type: "section", text: "v2" }],
        pollData: { options: [{ id: "o1", votes: [me] }] },
      },
    ],
  ];
  it.each(structured)(
    "message_updated in its %s sets blocks and a copy of the poll state",
    async (_name, fields) => {
      const t = await setup();
      const frame = { type: "message_updated", ...fields };
      t.dispatch(frame);
      const message = t.message("2");
      expect(message?.blocks).toEqual([{ type: "section", text: "v2" }]);
      expect(message?.pollData).toEqual({ options: [{ id: "o1", votes: [me] }] });
      const sent = (fields.payload ?? fields) as { pollData: { options: unknown[] } };
      expect(message?.pollData?.options[0]).not.toBe(sent.pollData.options[0]);
      expect(t.events).toEqual([]);
    },
  );

  it("message_updated without new blocks keeps the old ones", async () => {
    const t = await setup();
    t.dispatch({ type: "message_updated", messageId: 2, pollData: { options: [] } });
    expect(t.message("2")).toMatchObject({ blocks: [{ type: "poll" }], pollData: { options: [] } });
  });
});

describe("malformed frames", () => {
  const frames: Array<[string, string]> = [
    ["not JSON", "{nope"],
    ["not an object", "[1,2]"],
    ["no type", '{"channelId":"A"}'],
    ["message without a record", '{"type":"message","channelId":"A"}'],
    ["message without an id", '{"type":"message","channelId":"A","message":{"text":"x"}}'],
    ["message without a channel", '{"type":"message","message":{"id":9}}'],
    [
      "reactions that are not a list",
      '{"type":"reaction-toggled","channelId":"A","messageId":1,"reactions":"x"}',
    ],
    ["deletion without a message id", '{"type":"message-deleted","channelId":"A"}'],
    ["call without its call", '{"type":"call-started","channelId":"A"}'],
    ["new name without the user", '{"type":"user-profile-updated","orgId":"o1"}'],
    ["new name of nobody", '{"type":"user-profile-updated","orgId":"o1","user":{"first_name":"X"}}'],
    ["unparsable blocks", '{"type":"message_updated","messageId":2,"blocks":"{oops"}'],
  ];

  it.each(frames)("%s is logged and dropped", async (_name, raw) => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const t = await setup();
    const before = t.store.getSnapshot();
    t.dispatch(raw);
    expect(errors).toHaveBeenCalledWith("[WS] Failed to process message:", expect.any(Error));
    expect(t.events).toEqual([]);
    expect(t.store.getSnapshot()).toBe(before);
  });

  it("a message_updated without a message id is ignored with a warning", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const t = await setup();
    const before = t.store.getSnapshot();
    t.dispatch({ type: "message_updated", payload: { blocks: [] } });
    expect(warn).toHaveBeenCalledWith("[WS] Ignoring malformed message_updated event");
    expect(t.store.getSnapshot()).toBe(before);
  });
});

describe("frames of a cached channel that is not open", () => {
  // A stand-in for the service's copy of channel "B": what a fresh load would return.
  function service() {
    const records = new Map<number, MessageRecord>([
      [1, rec(1, { reactions_agg: [{ emoji: "a", count: 1, userIds: ["u2"] }] })],
      [2, rec(2)],
      [3, rec(3, { attachments_agg: [{ id: "f1", key: "k", transcode_status: "pending" }] })],
    ]);
    const page = () => ({ messages: [...records.values()].map((r) => ({ ...r })), hasMore: false });
    return { records, page };
  }

  async function cachedB() {
    const svc = service();
    const api = {
      fetchChannelBootstrap: vi.fn(async ({ channelId }: { channelId: string }) =>
        channelId === "B" ? svc.page() : { messages: [], hasMore: false },
      ),
      fetchOlderChannelMessages: vi.fn(async (a: { beforeSeq?: number | null; limit?: number }) => {
        const below = svc.page().messages.filter((r) => Number(r.id) < (a.beforeSeq ?? Number.MAX_VALUE));
        const limit = a.limit ?? 50;
        return { messages: below.slice(-limit), hasMore: below.length > limit };
      }),
      fetchChannelMessagesAfterSeq: vi.fn(async (a: { afterSeq: number }) => ({
        messages: svc.page().messages.filter((r) => Number(r.id) > a.afterSeq) as MessageRecord[],
      })),
    };
    const store = new ChannelStore(api);
    // The socket authenticated before the channels were read.
    store.reconnected();
    await store.bootstrap("B", "tok", me);
    await store.bootstrap("A", "tok", me);
    const hub = new ChatEventHub();
    const context = { timeline: store, unknownTypes: new Set<string>() };
    const dispatch = (frame: Record<string, unknown>) =>
      dispatchServerMessage(JSON.stringify(frame), hub, context);
    // What a reader sees: a deleted message shows no content, whether removed or flagged.
    const visible = (messages: ChatMessage[]) => messages.filter((message) => !message.deleted);
    const fresh = async () => {
      const other = new ChannelStore(api);
      await other.bootstrap("B", "tok", me);
      return visible(selectOrderedMessages(other.getSnapshot()));
    };
    const cached = () => visible(selectOrderedMessages(store.cachedChannel("B")!));
    return { svc, api, store, dispatch, fresh, cached, visible };
  }

  type Change = (svc: ReturnType<typeof service>) => Record<string, unknown>;
  const changes: Array<[string, Change]> = [
    [
      "message",
      (svc) => {
        svc.records.set(4, rec(4, { text: "new" }));
        return { type: "message", channelId: "B", message: rec(4, { text: "new" }) };
      },
    ],
    [
      "message-edited",
      (svc) => {
        svc.records.set(1, { ...svc.records.get(1)!, text: "better", edited: true });
        return { type: "message-edited", channelId: "B", message: { id: 1, text: "better" } };
      },
    ],
    [
      "message-deleted",
      (svc) => {
        // The service keeps a deleted message in its pages, emptied and flagged.
        svc.records.set(2, { ...svc.records.get(2)!, text: "", deleted: true, reactions_agg: [] });
        return { type: "message-deleted", channelId: "B", messageId: 2 };
      },
    ],
    [
      "reaction-toggled",
      (svc) => {
        const reactions = [
          { emoji: "b", count: 1, userIds: [me] },
          { emoji: "a", count: 2, userIds: ["u2", "u3"] },
        ];
        svc.records.set(1, { ...svc.records.get(1)!, reactions_agg: [reactions[1], reactions[0]] });
        return { type: "reaction-toggled", channelId: "B", messageId: "1", reactions };
      },
    ],
    [
      "thread-added",
      (svc) => {
        svc.records.set(2, { ...svc.records.get(2)!, thread_count: 1, thread_participant_ids: ["u3"] });
        return {
          type: "thread-added",
          channelId: "B",
          thread: { id: "t1", parent_message_id: "2", user_id: "u3" },
        };
      },
    ],
    [
      "message_updated",
      (svc) => {
        const blocks = [{ type: "section", text: "v2" }];
        const pollData = { options: [{ id: "o1", votes: [me], voters: [] }] };
        svc.records.set(3, { ...svc.records.get(3)!, blocks, poll_data: pollData });
        return { type: "message_updated", channelId: "B", payload: { messageId: 3, blocks, pollData } };
      },
    ],
    [
      "attachment-transcode-updated",
      (svc) => {
        const ready = {
          transcoded_url: "https://cdn/f1.mp3",
          transcoded_content_type: "audio/mpeg",
          transcode_status: "ready",
        };
        svc.records.set(3, { ...svc.records.get(3)!, attachments_agg: [{ id: "f1", key: "k", ...ready }] });
        return {
          type: "attachment-transcode-updated",
          channelId: "B",
          attachment: { id: "f1", ...ready },
          messageIds: [3],
        };
      },
    ],
    // Pins are no part of a timeline; the pin list is loaded whenever the channel opens.
    ["message-pinned", () => ({ type: "message-pinned", channelId: "B", pin: { id: "p", messageId: 1 } })],
    ["message-unpinned", () => ({ type: "message-unpinned", channelId: "B", messageId: 1 })],
  ];

  it.each(changes)("%s: the cached timeline equals a fresh load", async (_type, change) => {
    const t = await cachedB();
    const openBefore = t.store.getSnapshot();
    t.dispatch(change(t.svc));
    expect(t.cached()).toEqual(await t.fresh());
    // The open channel is another one and stays as it was.
    expect(t.store.getSnapshot()).toBe(openBefore);
  });

  it("shows the frames' result at once on reopening and still catches up from its synced cursor", async () => {
    const t = await cachedB();
    // Every change at once, the deletion last (others touch the message it removes).
    const last = changes.filter(([type]) => type === "message-deleted");
    for (const [, change] of [...changes.filter((c) => !last.includes(c)), ...last])
      t.dispatch(change(t.svc));
    const truth = await t.fresh();
    t.api.fetchChannelBootstrap.mockClear();
    const reopening = t.store.bootstrap("B", "tok", me);
    expect(selectOrderedMessages(t.store.getSnapshot()).filter((m) => !m.deleted)).toEqual(truth);
    await reopening;
    expect(t.api.fetchChannelBootstrap).not.toHaveBeenCalled();
    // Frames of a subscription the service never confirmed prove nothing about what came
    // before them: the catch-up starts where the last page ended.
    expect(t.api.fetchChannelMessagesAfterSeq).toHaveBeenLastCalledWith(
      expect.objectContaining({ channelId: "B", afterSeq: 3 }),
    );
  });

  // The frames of the gap never arrive: each change is only on the service.
  const missed = changes.filter(
    ([type]) => !type.startsWith("message-pinned") && type !== "message-unpinned",
  );
  it.each(missed)(
    "%s missed while the socket was down: reopened after the reconnect, shown only once read again",
    async (_type, change) => {
      const t = await cachedB();
      change(t.svc);
      t.store.reconnected();
      t.api.fetchChannelBootstrap.mockClear();
      const seen: ChatMessage[][] = [];
      const stop = t.store.subscribe(() => {
        const snapshot = t.store.getSnapshot();
        if (snapshot.channelId === "B") seen.push(t.visible(selectOrderedMessages(snapshot)));
      });
      await t.store.bootstrap("B", "tok", me);
      stop();
      // Read again with the list of older messages, not loaded afresh.
      expect(t.api.fetchChannelBootstrap).not.toHaveBeenCalled();
      expect(t.api.fetchOlderChannelMessages).toHaveBeenCalledWith(
        expect.objectContaining({ channelId: "B", beforeSeq: 4 }),
      );
      const truth = await t.fresh();
      // Loading first, then the service's messages (a new one may follow by the catch-up);
      // never a message as it was before.
      expect(seen[0]).toEqual([]);
      for (const shown of seen.slice(1))
        for (const message of shown) expect(message).toEqual(truth.find((m) => m.id === message.id));
      expect(t.visible(selectOrderedMessages(t.store.getSnapshot()))).toEqual(truth);
    },
  );
});

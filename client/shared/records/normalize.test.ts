import { CDN_BASE_URL } from "@client/core/endpoints";
import { displayName } from "@client/shared/avatar";
import { describe, expect, it } from "vitest";
import {
  addPinFromEvent,
  applyLocalReaction,
  channelDisplayName,
  channelNewestSeq,
  integerOrText,
  isAssistantChannel,
  jsonOrText,
  mergeReactionOrder,
  normalizePresence,
  recordList,
  removeUnpinned,
  toBookmarkSummary,
  toChannel,
  toChannelPin,
  toCurrentUser,
  toEventPin,
  toMessage,
  toMessageMap,
  toOrgMember,
  toPinSummary,
  toRealtimeReactions,
  toThreadReply,
} from "./normalize";
import type { MessageRecord, ReactionSummary } from "./types";

const me = "user-me";
const base: MessageRecord = { id: 1, text: "<p>hi</p>", user_id: "u1", timestamp: 1_700_000_000_000 };

describe("toMessage", () => {
  const cases: Array<[string, Partial<MessageRecord>, Record<string, unknown>]> = [
    ["numeric id is the sequence", { id: 42 }, { id: "42", messageSeq: 42 }],
    ["string id takes message_seq", { id: "42", message_seq: "42" }, { id: "42", messageSeq: 42 }],
    ["string id without a sequence has none", { id: "42" }, { id: "42", messageSeq: undefined }],
    ["id 0 takes message_seq", { id: 0, message_seq: 7 }, { id: "0", messageSeq: 7 }],
    ["id 0 and no sequence", { id: 0 }, { id: "0", messageSeq: undefined }],
    ["camelCase messageSeq", { id: "x", messageSeq: "9" }, { messageSeq: 9 }],
    ["junk sequence", { id: "x", message_seq: "junk" }, { messageSeq: undefined }],
    ["timestamp as numeric text", { timestamp: "1700000000123" }, { timestamp: 1_700_000_000_123 }],
    ["timestamp in seconds is kept as sent", { timestamp: 1_700_000_000 }, { timestamp: 1_700_000_000 }],
    ["junk timestamp", { timestamp: "soon" }, { timestamp: 0 }],
    ["flags default to false", {}, { edited: false, deleted: false, isBot: false }],
    ["reactions_agg as an empty JSON text", { reactions_agg: "[]" }, { reactions: [] }],
    ["reactions_agg as junk text", { reactions_agg: "{oops" }, { reactions: [] }],
    ["reactions_agg as an object", { reactions_agg: { emoji: "👍", count: 1 } }, { reactions: [] }],
    [
      "reactions_agg as JSON text with user_ids",
      { reactions_agg: JSON.stringify([{ emoji: "👍", count: "2", user_ids: ["u2", me] }, null]) },
      { reactions: [{ emoji: "👍", count: 2, userIds: ["u2", me], hasCurrentUser: true }] },
    ],
    [
      "userIds wins over user_ids",
      { reactions_agg: [{ emoji: "🎉", count: 1, userIds: ["u2"], user_ids: [me] }] },
      { reactions: [{ emoji: "🎉", count: 1, userIds: ["u2"], hasCurrentUser: false }] },
    ],
    [
      "thread fields",
      { thread_count: "3", thread_participant_ids: '["u2","u3"]' },
      { threadCount: 3, threadParticipantIds: ["u2", "u3"] },
    ],
    ["thread participants as junk", { thread_participant_ids: "nope" }, { threadParticipantIds: [] }],
    ["blocks as JSON text", { blocks: '[{"type":"section"}]' }, { blocks: [{ type: "section" }] }],
    ["null blocks stay unset", { blocks: null }, { blocks: undefined }],
    [
      "bot fields, snake_case first",
      { is_bot: true, bot_name: "Deploys", botName: "Other", botAvatarUrl: "https://x/a.png" },
      { isBot: true, botName: "Deploys", botAvatarUrl: "https://x/a.png" },
    ],
    ["poll data in camelCase", { pollData: { options: [] } }, { pollData: { options: [] } }],
  ];

  it.each(cases)("%s", (_name, fields, expected) => {
    const message = toMessage({ ...base, ...fields } as MessageRecord, me);
    for (const [key, value] of Object.entries(expected)) {
      if (value === undefined) expect(message).not.toHaveProperty(key);
      else expect(message[key as keyof typeof message]).toEqual(value);
    }
  });

  it("reads attachments from attachments_agg first, in either casing, with the CDN address when url is missing", () => {
    const message = toMessage(
      {
        ...base,
        attachments_agg: JSON.stringify([
          {
            id: 5,
            key: "org/a.png",
            name: "a.png",
            size: "12",
            content_type: "image/png",
            uploaded_by: "u1",
          },
          { id: "b", key: "org/b.ogg", url: "https://files/b.ogg", transcodedUrl: "https://files/b.mp3" },
          "junk",
        ]),
        attachments: [{ id: "ignored" }],
      },
      me,
    );
    expect(message.attachments).toEqual([
      expect.objectContaining({
        id: "5",
        url: `${CDN_BASE_URL}/org/a.png`,
        size: 12,
        contentType: "image/png",
        uploadedBy: "u1",
        transcodedUrl: null,
        transcodeStatus: null,
      }),
      expect.objectContaining({ id: "b", url: "https://files/b.ogg", transcodedUrl: "https://files/b.mp3" }),
    ]);
    expect(toMessage({ ...base, attachments: [{ id: "c", key: "k" }] }, me).attachments[0].id).toBe("c");
  });

  it("keys a bootstrap page by id, the later record winning", () => {
    const map = toMessageMap(
      [
        { ...base, id: 3, text: "old" },
        { ...base, id: 4 },
        { ...base, id: 3, text: "new" },
      ],
      me,
    );
    expect([...map.keys()]).toEqual(["3", "4"]);
    expect(map.get("3")?.text).toBe("new");
  });
});

describe("small wire rules", () => {
  it("reads integer-or-text and JSON-or-text values", () => {
    expect([
      integerOrText(5),
      integerOrText("12"),
      integerOrText("x", 3),
      integerOrText(null),
      integerOrText({}),
    ]).toEqual([5, 12, 3, 0, 0]);
    expect([
      jsonOrText('{"a":1}', null),
      jsonOrText("{", []),
      jsonOrText(null, "d"),
      jsonOrText([1], []),
    ]).toEqual([{ a: 1 }, [], "d", [1]]);
  });

  it("normalises thread replies, presence, members and channels", () => {
    expect(toThreadReply({ id: 9, parent_message_id: 4, text: "r", user_id: "u", timestamp: "17" })).toEqual({
      id: "9",
      parentMessageId: "4",
      text: "r",
      userId: "u",
      timestamp: 17,
      edited: false,
      deleted: false,
      attachments: [],
      reactions: [],
      author: null,
    });
    expect(["online", "away", "offline", "busy", undefined].map(normalizePresence)).toEqual([
      "online",
      "away",
      "offline",
      "unknown",
      "unknown",
    ]);
    expect(displayName({ email: "lee@x.test", firstName: " Lee ", lastName: "" })).toBe("Lee");
    expect(displayName({ email: "lee@x.test", firstName: "", lastName: "" })).toBe("lee");

    const dm = toChannel({
      id: "c",
      name: "DM-abc",
      is_dm: true,
      last_message_id: "0",
      last_message_seq: "15",
    });
    expect(channelDisplayName(dm)).toBe("abc");
    expect(channelDisplayName({ ...dm, dmOtherUserEmail: "sam@x.test" })).toBe("sam@x.test");
    expect(channelNewestSeq(dm)).toBe(15);
    expect(channelNewestSeq({ ...dm, lastMessageId: "20" })).toBe(20);
    expect(isAssistantChannel({ ...dm, isDm: false, name: "Assistant" })).toBe(true);
    expect(isAssistantChannel({ ...dm, name: "assistant" })).toBe(false);
  });

  it("adds a pin from its event first and removes every pin of an unpinned message", () => {
    const pins = addPinFromEvent([], toEventPin({ id: "p1", messageId: 7, pinnedBy: "u1", pinnedAt: 100 }));
    const both = addPinFromEvent(
      pins,
      toEventPin({ id: "p2", messageId: "8", pinnedBy: "u2", pinnedAt: 200 }),
    );
    expect(both.map((pin) => pin.id)).toEqual(["p2", "p1"]);
    expect(both[1]).toMatchObject({
      messageId: "7",
      messageText: null,
      messageDeleted: null,
      messageUserId: null,
    });
    expect(removeUnpinned([...both, { ...both[1], id: "p3" }], 7).map((pin) => pin.id)).toEqual(["p2"]);
  });
});

describe("entity records", () => {
  it.each([
    [
      "a full channel record",
      {
        id: "c1",
        name: "DM-ann",
        description: "d",
        is_public: false,
        is_dm: true,
        dm_other_user_name: "Ann",
        dm_other_user_email: "ann@x.test",
        org_id: "o1",
        created_at: "2026-01-01T00:00:00Z",
        unread_count: "3",
        last_read_at: null,
        last_read_seq: "7",
        last_message_id: 9,
        last_message_seq: 9,
        last_message_text: "<p>x</p>",
        last_message_user_id: "u2",
        last_message_timestamp: "1700000000000",
      },
      {
        id: "c1",
        name: "DM-ann",
        description: "d",
        isPublic: false,
        isDm: true,
        dmOtherUserName: "Ann",
        dmOtherUserEmail: "ann@x.test",
        orgId: "o1",
        createdAt: "2026-01-01T00:00:00Z",
        unreadCount: 3,
        lastReadAt: null,
        lastReadSeq: 7,
        lastMessageId: "9",
        lastMessageSeq: 9,
        lastMessageText: "<p>x</p>",
        lastMessageUserId: "u2",
        lastMessageTimestamp: 1_700_000_000_000,
      },
    ],
    [
      "a bare channel record: absent numbers stay absent, junk is dropped",
      { id: "c2", name: "general", is_public: true, last_read_seq: "junk", unread_count: "junk" },
      {
        id: "c2",
        name: "general",
        description: null,
        isPublic: true,
        isDm: false,
        orgId: "",
        createdAt: "",
        unreadCount: 0,
        lastReadAt: null,
      },
    ],
  ])("channel: %s", (_name, record, expected) => {
    expect(toChannel(record)).toStrictEqual(expected);
  });

  it("fills an empty workspace of a channel with the active one", () => {
    expect(toChannel({ id: "c", name: "x", org_id: "" }, "org-a").orgId).toBe("org-a");
    expect(toChannel({ id: "c", name: "x", org_id: "org-b" }, "org-a").orgId).toBe("org-b");
  });

  it("converts members, the current user, pins and bookmarks", () => {
    expect(toOrgMember({ id: "u1", email: "a@x.test", first_name: "Ann", last_name: null })).toEqual({
      id: "u1",
      email: "a@x.test",
      firstName: "Ann",
      lastName: "",
      presence: "unknown",
    });
    expect(
      toCurrentUser({ id: "me", email: "me@x.test", first_name: "Me", last_name: "L", timezone: null }),
    ).toEqual({ id: "me", email: "me@x.test", firstName: "Me", lastName: "L", timezone: null });
    expect(
      toChannelPin({
        id: "p1",
        message_id: 7,
        pinned_by: "u1",
        pinned_at: 100,
        message_text: "t",
        message_deleted: false,
        message_user_id: "u2",
      }),
    ).toEqual({
      id: "p1",
      messageId: "7",
      pinnedBy: "u1",
      pinnedAt: 100,
      messageText: "t",
      messageDeleted: false,
      messageUserId: "u2",
    });
    expect(
      toPinSummary({
        pin_id: "p1",
        channel_id: "c1",
        channel_name: "general",
        message_id: 7,
        message_text: null,
        message_deleted: true,
        pinned_at: 5,
      }),
    ).toEqual({
      pinId: "p1",
      channelId: "c1",
      channelName: "general",
      messageId: "7",
      messageText: null,
      messageDeleted: true,
      pinnedAt: 5,
    });
    expect(
      toBookmarkSummary({ bookmark_id: "b1", channel_id: "c1", message_id: "8", created_at: "2026-01-01" }),
    ).toEqual({
      bookmarkId: "b1",
      channelId: "c1",
      channelName: "",
      messageId: "8",
      messageText: null,
      messageDeleted: false,
      createdAt: "2026-01-01",
    });
    // A list field that is missing or holds junk entries.
    expect(recordList(undefined, toOrgMember)).toEqual([]);
    expect(recordList([null, 3, { id: "u" }], toOrgMember).map((m) => m.id)).toEqual(["u"]);
  });
});

describe("reactions", () => {
  const r = (emoji: string, userIds: string[]): ReactionSummary => ({
    emoji,
    count: userIds.length,
    userIds,
    hasCurrentUser: userIds.includes(me),
  });

  it("converts realtime lists with plain counts", () => {
    expect(toRealtimeReactions([{ emoji: "👍", count: "x", userIds: [me] }, { emoji: "🎉" }], me)).toEqual([
      { emoji: "👍", count: 0, userIds: [me], hasCurrentUser: true },
      { emoji: "🎉", count: 0, userIds: [], hasCurrentUser: false },
    ]);
  });

  it("keeps the previous display order when merging a fresh list", () => {
    const previous = [r("a", ["u1"]), r("b", ["u1"]), r("c", ["u1"])];
    const fresh = [r("d", ["u2"]), r("c", ["u2"]), r("a", ["u2", me]), r("e", ["u3"])];
    const merged = mergeReactionOrder(previous, fresh);
    expect(merged.map((x) => x.emoji)).toEqual(["a", "c", "d", "e"]);
    expect(merged[0].userIds).toEqual(["u2", me]);
    expect(merged[0].userIds).not.toBe(fresh[2].userIds);
    // One entry, or nothing before: the fresh order as is.
    expect(mergeReactionOrder(previous, [r("z", [])]).map((x) => x.emoji)).toEqual(["z"]);
    expect(mergeReactionOrder(undefined, fresh).map((x) => x.emoji)).toEqual(["d", "c", "a", "e"]);
  });

  const toggles: Array<[string, ReactionSummary[], "add" | "remove", string, ReactionSummary[]]> = [
    ["add a new emoji", [r("a", ["u1"])], "add", "b", [r("a", ["u1"]), r("b", [me])]],
    ["add to a present emoji", [r("a", ["u1"])], "add", "a", [r("a", ["u1", me])]],
    ["add when already listed", [r("a", [me])], "add", "a", [r("a", [me])]],
    ["remove the user", [r("a", ["u1", me])], "remove", "a", [r("a", ["u1"])]],
    ["remove the last user drops the emoji", [r("a", [me]), r("b", ["u1"])], "remove", "a", [r("b", ["u1"])]],
    ["remove when not listed", [r("a", ["u1"])], "remove", "a", [r("a", ["u1"])]],
    ["remove an absent emoji", [], "remove", "a", []],
    [
      "count of 0 drops the emoji even with users left",
      [{ emoji: "a", count: 1, userIds: ["u1", me], hasCurrentUser: true }],
      "remove",
      "a",
      [],
    ],
  ];

  it.each(toggles)("local toggle: %s", (_name, before, op, emoji, after) => {
    expect(applyLocalReaction(before, emoji, op, me)).toEqual(after);
  });
});

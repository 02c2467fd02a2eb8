import { isQuorvelApiError } from "@client/core/request";
import { json } from "@client/testing/fixtures";
import { describe, expect, it, vi } from "vitest";
import { type ChatApi, createChatApi } from "./api";

const BASE = "https://chat.example.test";
const token = "tok";

interface Seen {
  method: string;
  path: string;
  query: Record<string, string>;
  body: unknown;
  auth: string | null;
}

function stubFetch(
  answer: () => Response = () => json(200, { message: { id: 1 }, channel: { id: "c", name: "x" } }),
) {
  const seen: Seen[] = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (input: string, init?: RequestInit) => {
      const url = new URL(input);
      seen.push({
        method: init?.method ?? "GET",
        path: url.pathname,
        query: Object.fromEntries(url.searchParams),
        body: typeof init?.body === "string" ? JSON.parse(init.body) : undefined,
        auth: new Headers(init?.headers).get("Authorization"),
      });
      return answer();
    }),
  );
  return seen;
}

type Case = [string, (api: ChatApi) => Promise<unknown>, string, string, Record<string, string>?, unknown?];

const c = { channelId: "c 1", token };
const cases: Case[] = [
  ["listChannels", (a) => a.listChannels(token), "GET", "/channels"],
  [
    "createChannel without description",
    (a) => a.createChannel({ token, name: "ops", description: "", isPublic: false, orgId: "o1" }),
    "POST",
    "/channels",
    {},
    { name: "ops", description: null, isPublic: false, orgId: "o1" },
  ],
  [
    "updateChannel",
    (a) => a.updateChannel({ ...c, body: { description: null } }),
    "PATCH",
    "/channels/c%201",
    {},
    { description: null },
  ],
  ["deleteChannel", (a) => a.deleteChannel(c), "DELETE", "/channels/c%201"],
  ["listChannelMembers", (a) => a.listChannelMembers(c), "GET", "/channels/c%201/members"],
  [
    "inviteChannelMember",
    (a) => a.inviteChannelMember({ ...c, userId: "u2" }),
    "POST",
    "/channels/c%201/invite",
    {},
    { userId: "u2" },
  ],
  [
    "createDirectMessage",
    (a) => a.createDirectMessage({ token, orgId: "o", otherUserId: "u2" }),
    "POST",
    "/dms",
    {},
    { orgId: "o", otherUserId: "u2" },
  ],
  ["fetchChannelBootstrap", (a) => a.fetchChannelBootstrap(c), "GET", "/channels/c%201/bootstrap"],
  [
    "fetchOlderChannelMessages by id wins over sequence",
    (a) => a.fetchOlderChannelMessages({ ...c, beforeId: "40", beforeSeq: 40 }),
    "GET",
    "/channels/c%201/messages/paginated",
    { beforeId: "40", limit: "50" },
  ],
  [
    "fetchOlderChannelMessages by sequence",
    (a) => a.fetchOlderChannelMessages({ ...c, beforeSeq: 40, limit: 20 }),
    "GET",
    "/channels/c%201/messages/paginated",
    { beforeSeq: "40", limit: "20" },
  ],
  [
    "fetchChannelMessagesAfterSeq",
    (a) => a.fetchChannelMessagesAfterSeq({ ...c, afterSeq: 120 }),
    "GET",
    "/channels/c%201/messages/paginated",
    { afterSeq: "120", limit: "100" },
  ],
  [
    "addMessage without attachments",
    (a) => a.addMessage({ ...c, text: "<p>x</p>" }),
    "POST",
    "/channels/c%201/messages",
    {},
    { text: "<p>x</p>" },
  ],
  [
    "addMessage with attachments",
    (a) => a.addMessage({ ...c, text: "", attachmentIds: ["f1"] }),
    "POST",
    "/channels/c%201/messages",
    {},
    { text: "", attachmentIds: ["f1"] },
  ],
  [
    "editMessage",
    (a) => a.editMessage({ ...c, messageId: "7", text: "y" }),
    "POST",
    "/channels/c%201/messages/7/edit",
    {},
    { text: "y" },
  ],
  ["deleteMessage", (a) => a.deleteMessage({ ...c, messageId: "7" }), "DELETE", "/channels/c%201/messages/7"],
  [
    "searchWorkspaceMessages",
    (a) => a.searchWorkspaceMessages({ token: c.token, query: "a b" }),
    "GET",
    "/messages/search",
    { q: "a b" },
  ],
  [
    "searchWorkspaceMessages in one channel by one author",
    (a) => a.searchWorkspaceMessages({ token: c.token, query: "", channelId: "c 1", userId: "u1" }),
    "GET",
    "/messages/search",
    { q: "", channelId: "c 1", userId: "u1" },
  ],
  [
    "searchMessages",
    (a) => a.searchMessages({ ...c, query: "a b" }),
    "GET",
    "/channels/c%201/messages/search",
    { q: "a b" },
  ],
  [
    "toggleReaction",
    (a) => a.toggleReaction({ ...c, messageId: "7", emoji: "👍", op: "add" }),
    "POST",
    "/channels/c%201/reactions",
    {},
    { messageId: "7", emoji: "👍", op: "add" },
  ],
  [
    "fetchMessageReactions",
    (a) => a.fetchMessageReactions({ ...c, messageId: "7" }),
    "GET",
    "/channels/c%201/messages/7/reactions",
  ],
  [
    "fetchThreads",
    (a) => a.fetchThreads({ ...c, parentMessageId: "7" }),
    "GET",
    "/channels/c%201/messages/7/threads",
  ],
  [
    "fetchUserThreads",
    (a) => a.fetchUserThreads({ token, limit: 20, before: "x" }),
    "GET",
    "/threads",
    { limit: "20", before: "x" },
  ],
  [
    "addThreadReply",
    (a) => a.addThreadReply({ ...c, parentMessageId: "7", text: "r", attachmentIds: ["f"] }),
    "POST",
    "/channels/c%201/threads",
    {},
    { parentMessageId: "7", text: "r", attachmentIds: ["f"] },
  ],
  [
    "editThreadReply",
    (a) => a.editThreadReply({ ...c, threadId: "t1", text: "r2" }),
    "POST",
    "/channels/c%201/threads/t1/edit",
    {},
    { text: "r2" },
  ],
  [
    "deleteThreadReply",
    (a) => a.deleteThreadReply({ ...c, threadId: "t1" }),
    "DELETE",
    "/channels/c%201/threads/t1",
  ],
  ["fetchChannelPins", (a) => a.fetchChannelPins(c), "GET", "/channels/c%201/pins"],
  ["fetchAllPins", (a) => a.fetchAllPins(token), "GET", "/pins"],
  [
    "pinMessage",
    (a) => a.pinMessage({ ...c, messageId: "7" }),
    "POST",
    "/channels/c%201/pins",
    {},
    { messageId: "7" },
  ],
  ["unpinMessage", (a) => a.unpinMessage({ ...c, messageId: "7" }), "DELETE", "/channels/c%201/pins/7"],
  ["fetchChannelBookmarks", (a) => a.fetchChannelBookmarks(c), "GET", "/channels/c%201/bookmarks"],
  ["fetchAllBookmarks", (a) => a.fetchAllBookmarks(token), "GET", "/bookmarks"],
  [
    "addBookmark",
    (a) => a.addBookmark({ ...c, messageId: "7" }),
    "POST",
    "/bookmarks",
    {},
    { channelId: "c 1", messageId: "7" },
  ],
  ["deleteBookmark", (a) => a.deleteBookmark({ token, bookmarkId: "b1" }), "DELETE", "/bookmarks/b1"],
  ["fetchMentions with no page", (a) => a.fetchMentions({ token }), "GET", "/mentions", {}],
  [
    "fetchActivity with a cursor",
    (a) => a.fetchActivity({ token, limit: 30, cursor: "cur" }),
    "GET",
    "/activity",
    { limit: "30", before: "cur" },
  ],
  [
    "fetchActivity with neither",
    (a) => a.fetchActivity({ token, limit: 30 }),
    "GET",
    "/activity",
    { limit: "30" },
  ],
  [
    "markActivityRead",
    (a) => a.markActivityRead({ token, ids: ["a1"] }),
    "POST",
    "/activity/read",
    {},
    { ids: ["a1"] },
  ],
  ["fetchNotificationKeywords", (a) => a.fetchNotificationKeywords(token), "GET", "/activity/keywords"],
  [
    "createNotificationKeyword",
    (a) => a.createNotificationKeyword({ token, keyword: "deploy" }),
    "POST",
    "/activity/keywords",
    {},
    { keyword: "deploy" },
  ],
  [
    "deleteNotificationKeyword",
    (a) => a.deleteNotificationKeyword({ token, keywordId: "k1" }),
    "DELETE",
    "/activity/keywords/k1",
  ],
  [
    "queryPresence",
    (a) => a.queryPresence({ token, userIds: ["u1"] }),
    "POST",
    "/presence/query",
    {},
    { userIds: ["u1"] },
  ],
  [
    "createPoll trims the question",
    (a) => a.createPoll({ ...c, question: "  Lunch? ", options: ["A", "B"] }),
    "POST",
    "/channels/c%201/polls",
    {},
    { question: "Lunch?", options: ["A", "B"] },
  ],
  [
    "votePoll",
    (a) => a.votePoll({ token, messageId: "9", actionId: "poll_vote_o1", value: "o1" }),
    "POST",
    "/polls/vote",
    {},
    { messageId: "9", actionId: "poll_vote_o1", value: "o1" },
  ],
  [
    "createCall",
    (a) => a.createCall({ ...c, kind: "video" }),
    "POST",
    "/channels/c%201/calls",
    {},
    { kind: "video" },
  ],
  ["getActiveChannelCall", (a) => a.getActiveChannelCall(c), "GET", "/channels/c%201/calls/active"],
  ["getCall", (a) => a.getCall({ token, callId: "k" }), "GET", "/calls/k"],
  ["joinCall", (a) => a.joinCall({ token, callId: "k" }), "POST", "/calls/k/join"],
  ["declineCall", (a) => a.declineCall({ token, callId: "k" }), "POST", "/calls/k/decline"],
  ["leaveCall", (a) => a.leaveCall({ token, callId: "k" }), "POST", "/calls/k/leave"],
  ["endCall", (a) => a.endCall({ token, callId: "k" }), "POST", "/calls/k/end"],
];

describe("ChatApi requests", () => {
  it.each(cases)("%s", async (_name, call, method, path, query = {}, body = undefined) => {
    const seen = stubFetch();
    await call(createChatApi(BASE));
    expect(seen).toEqual([{ method, path, query, body, auth: "Bearer tok" }]);
  });

  it("sends the session's token when the caller names none, and a named one instead of it", async () => {
    localStorage.setItem("token", "session-tok");
    const seen = stubFetch();
    const api = createChatApi(BASE);
    await api.listChannels();
    await api.fetchMentions();
    await api.deleteChannel({ channelId: "c" });
    await api.leaveCall({ token: "ended-session-tok", callId: "k" });
    expect(seen.map((s) => s.auth)).toEqual([
      "Bearer session-tok",
      "Bearer session-tok",
      "Bearer session-tok",
      "Bearer ended-session-tok",
    ]);
  });

  it("hands out channels, members, pins and bookmarks in client field names", async () => {
    stubFetch(() =>
      json(200, {
        channels: [{ id: "c1", name: "DM-x", is_dm: true, org_id: "o", unread_count: "2" }],
        members: [{ id: "u1", email: "a@x.test", first_name: "Ann", last_name: "Lee" }],
        pins: [{ id: "p1", message_id: 7, pinned_by: "u1", pinned_at: 1 }],
        bookmarks: [{ bookmark_id: "b1", channel_id: "c1", message_id: 7 }],
      }),
    );
    const api = createChatApi(BASE);
    expect((await api.listChannels(token)).channels[0]).toMatchObject({
      isDm: true,
      orgId: "o",
      unreadCount: 2,
    });
    expect((await api.listChannelMembers(c)).members[0]).toMatchObject({ firstName: "Ann", lastName: "Lee" });
    expect((await api.fetchChannelPins(c)).pins[0]).toMatchObject({ messageId: "7", pinnedBy: "u1" });
    expect((await api.fetchAllBookmarks(token)).bookmarks[0]).toMatchObject({
      bookmarkId: "b1",
      messageId: "7",
    });
  });

  it("returns the inner record of a send and builds addresses on its own base", async () => {
    stubFetch(() => json(200, { message: { id: 12, text: "x" } }));
    const api = createChatApi(`${BASE}/`);
    await expect(api.addMessage({ ...c, text: "x" })).resolves.toEqual({ id: 12, text: "x" });
    expect(api.buildChatUrl("channels", "a b", { query: { q: 1 } })).toBe(`${BASE}/channels/a%20b?q=1`);
  });
});

describe("ChatApi failures", () => {
  const failures: Array<[string, (api: ChatApi) => Promise<unknown>, string]> = [
    ["fetchChannelBootstrap", (a) => a.fetchChannelBootstrap(c), "Failed to bootstrap channel"],
    [
      "fetchOlderChannelMessages",
      (a) => a.fetchOlderChannelMessages({ ...c, beforeSeq: 2 }),
      "Failed to load older messages",
    ],
    [
      "fetchChannelMessagesAfterSeq",
      (a) => a.fetchChannelMessagesAfterSeq({ ...c, afterSeq: 2 }),
      "Failed to catch up channel messages",
    ],
    ["addMessage", (a) => a.addMessage({ ...c, text: "x" }), "Failed to send message"],
    ["deleteMessage", (a) => a.deleteMessage({ ...c, messageId: "1" }), "Failed to delete message"],
    [
      "toggleReaction",
      (a) => a.toggleReaction({ ...c, messageId: "1", emoji: "a", op: "remove" }),
      "Failed to toggle reaction",
    ],
    ["fetchAllBookmarks", (a) => a.fetchAllBookmarks(token), "Failed to load bookmarks"],
    ["deleteBookmark", (a) => a.deleteBookmark({ token, bookmarkId: "b" }), "Failed to remove bookmark"],
    ["listChannels", (a) => a.listChannels(token), "Request failed"],
    ["fetchAllPins", (a) => a.fetchAllPins(token), "Request failed"],
    ["joinCall", (a) => a.joinCall({ token, callId: "k" }), "Failed to join call"],
  ];

  it.each(failures)("%s falls back to its own text", async (_name, call, text) => {
    stubFetch(() => new Response("<html>oops</html>", { status: 502 }));
    const error = await call(createChatApi(BASE)).catch((e: unknown) => e);
    expect(isQuorvelApiError(error) && [error.message, error.status, error.payload]).toEqual([
      text,
      502,
      null,
    ]);
  });

  it("prefers the service's error text", async () => {
    stubFetch(() => json(403, { error: "Not a member of this channel" }));
    await expect(createChatApi(BASE).fetchChannelPins(c)).rejects.toMatchObject({
      message: "Not a member of this channel",
      status: 403,
    });
  });

  it("reads no body of an empty answer where none is expected, but requires JSON where one is", async () => {
    stubFetch(() => new Response(null, { status: 204 }));
    const api = createChatApi(BASE);
    await expect(api.deleteMessage({ ...c, messageId: "1" })).resolves.toBeUndefined();
    stubFetch(() => new Response("", { status: 200 }));
    await expect(api.deleteChannel(c)).rejects.toBeInstanceOf(SyntaxError);
  });
});

describe("operations with the stored token", () => {
  const stored: Array<[string, (api: ChatApi) => Promise<unknown>, string, string]> = [
    ["sendMessage", (a) => a.withStoredToken.sendMessage("c", "hi", ["f"]), "POST", "/channels/c/messages"],
    [
      "editMessage",
      (a) => a.withStoredToken.editMessage("c", "1", "x"),
      "POST",
      "/channels/c/messages/1/edit",
    ],
    ["deleteMessage", (a) => a.withStoredToken.deleteMessage("c", "1"), "DELETE", "/channels/c/messages/1"],
    [
      "toggleReaction",
      (a) => a.withStoredToken.toggleReaction("c", "1", "a", "add"),
      "POST",
      "/channels/c/reactions",
    ],
    ["addThreadReply", (a) => a.withStoredToken.addThreadReply("c", "1", "r"), "POST", "/channels/c/threads"],
    [
      "editThreadReply",
      (a) => a.withStoredToken.editThreadReply("c", "t", "r"),
      "POST",
      "/channels/c/threads/t/edit",
    ],
    [
      "deleteThreadReply",
      (a) => a.withStoredToken.deleteThreadReply("c", "t"),
      "DELETE",
      "/channels/c/threads/t",
    ],
    ["pinMessage", (a) => a.withStoredToken.pinMessage("c", "1"), "POST", "/channels/c/pins"],
    ["unpinMessage", (a) => a.withStoredToken.unpinMessage("c", "1"), "DELETE", "/channels/c/pins/1"],
  ];

  it.each(stored)(
    "%s reads the token at call time, and fails before any request without one",
    async (_n, call, method, path) => {
      const seen = stubFetch();
      const api = createChatApi(BASE);
      await expect(call(api)).rejects.toThrow("No auth token found");
      expect(seen).toEqual([]);
      localStorage.setItem("token", "stored-token");
      await call(api);
      expect(seen).toMatchObject([{ method, path, auth: "Bearer stored-token" }]);
    },
  );
});

import { CHAT_API_URL } from "@client/core/endpoints";
import { serviceRequest } from "@client/core/services";
import { sessionToken } from "@client/core/session";
import type { QueryValue, UrlArgument } from "@client/core/url";
import {
  type ActivityPage,
  type BookmarkSummary,
  type BookmarkSummaryRecord,
  type Call,
  type CallKind,
  type Channel,
  type ChannelPin,
  type ChannelPinRecord,
  type ChannelRecord,
  type MemberRecord,
  type MessageRecord,
  type OrgMember,
  type PinSummary,
  type PinSummaryRecord,
  type PollData,
  type PresenceEntry,
  type PresenceRecord,
  type ReactionOp,
  type ReactionRecord,
  recordList,
  type ThreadReplyRecord,
  toBookmarkSummary,
  toChannel,
  toChannelPin,
  toOrgMember,
  toPinSummary,
  toPresenceEntry,
} from "@client/shared/records";

export interface TokenArgs {
  /**
   * Absent: the session's token, read when the request goes out. A text only for a caller whose
   * scope holds its own token (a call made in a session that has since ended, an open timeline).
   */
  token?: string;
}

export interface ChannelArgs extends TokenArgs {
  channelId: string;
}

export interface MessageArgs extends ChannelArgs {
  messageId: string;
}

export interface CallArgs extends TokenArgs {
  callId: string;
}

/** The feed operations take a record of their page; `before` wins over `cursor`. */
export type FeedArgs = TokenArgs & { limit?: number; before?: string | number; cursor?: string | number };

export interface BootstrapPage {
  messages: MessageRecord[];
  hasMore?: boolean;
  latestSeq?: number | null;
  oldestSeq?: number | null;
}

export interface OlderPage {
  messages: MessageRecord[];
  hasMore?: boolean;
  oldestSeq?: number | null;
}

export interface CallAnswer {
  call: Call;
  authToken: string;
}

export type ChannelPatch = { name: string } | { description: string | null };

function feedQuery(args: FeedArgs = {}): { token?: string; query: Record<string, QueryValue> } {
  return { token: args.token, query: { limit: args.limit, before: args.before ?? args.cursor } };
}

function channelAnswer(answer: { channel: ChannelRecord }): { channel: Channel } {
  return { channel: toChannel(answer.channel) };
}

// The message operations fail before any request when nobody is signed in.
function readStoredToken(): string {
  const token = sessionToken();
  if (!token) throw new Error("No auth token found");
  return token;
}

/** The chat service's HTTP operations, bound to one base URL. */
export function createChatApi(baseUrl: string) {
  const service = serviceRequest(baseUrl);
  // An absent token lets the request layer supply the session's.
  const getJson = <T>(token: string | undefined, fallbackError: string, ...path: UrlArgument[]) =>
    service.json<T>(path, { token, fallbackError });
  const send = <T>(
    method: string,
    token: string | undefined,
    body: unknown,
    fallbackError: string,
    ...path: string[]
  ) => service.json<T>(path, { method, token, body, fallbackError });
  const sendNoContent = (
    method: string,
    token: string | undefined,
    body: unknown,
    fallbackError: string,
    ...path: string[]
  ) => service.noContent(path, { method, token, body, fallbackError });

  const api = {
    buildChatUrl: service.url,

    // Channels and direct messages.
    listChannels: async (token?: string): Promise<{ channels: Channel[] }> => {
      const answer = await getJson<{ channels?: ChannelRecord[] }>(token, "Request failed", "channels");
      return { channels: recordList(answer?.channels, toChannel) };
    },
    createChannel: async (
      a: TokenArgs & { name: string; description?: string | null; isPublic: boolean; orgId: string },
    ): Promise<{ channel: Channel }> =>
      channelAnswer(
        await send<{ channel: ChannelRecord }>(
          "POST",
          a.token,
          {
            name: a.name,
            description: a.description ? a.description : null,
            isPublic: a.isPublic,
            orgId: a.orgId,
          },
          "Request failed",
          "channels",
        ),
      ),
    updateChannel: (a: ChannelArgs & { body: ChannelPatch }) =>
      send<unknown>("PATCH", a.token, a.body, "Request failed", "channels", a.channelId),
    deleteChannel: (a: ChannelArgs) =>
      send<unknown>("DELETE", a.token, undefined, "Request failed", "channels", a.channelId),
    listChannelMembers: async (a: ChannelArgs): Promise<{ members: OrgMember[] }> => {
      const answer = await getJson<{ members?: MemberRecord[] }>(
        a.token,
        "Request failed",
        "channels",
        a.channelId,
        "members",
      );
      return { members: recordList(answer?.members, toOrgMember) };
    },
    inviteChannelMember: (a: ChannelArgs & { userId: string }) =>
      send<unknown>(
        "POST",
        a.token,
        { userId: a.userId },
        "Request failed",
        "channels",
        a.channelId,
        "invite",
      ),
    createDirectMessage: async (
      a: TokenArgs & { orgId: string; otherUserId: string },
    ): Promise<{ channel: Channel }> =>
      channelAnswer(
        await send<{ channel: ChannelRecord }>(
          "POST",
          a.token,
          { orgId: a.orgId, otherUserId: a.otherUserId },
          "Request failed",
          "dms",
        ),
      ),

    // Messages.
    fetchChannelBootstrap: (a: ChannelArgs) =>
      getJson<BootstrapPage>(a.token, "Failed to bootstrap channel", "channels", a.channelId, "bootstrap"),
    fetchOlderChannelMessages: (
      a: ChannelArgs & { beforeId?: string | number | null; beforeSeq?: number | null; limit?: number },
    ) => {
      const before =
        a.beforeId !== undefined && a.beforeId !== null
          ? { beforeId: a.beforeId }
          : { beforeSeq: a.beforeSeq };
      return getJson<OlderPage>(
        a.token,
        "Failed to load older messages",
        "channels",
        a.channelId,
        "messages/paginated",
        {
          query: { ...before, limit: a.limit ?? 50 },
        },
      );
    },
    fetchChannelMessagesAfterSeq: (a: ChannelArgs & { afterSeq: number; limit?: number }) =>
      getJson<{ messages: MessageRecord[] }>(
        a.token,
        "Failed to catch up channel messages",
        "channels",
        a.channelId,
        "messages/paginated",
        { query: { afterSeq: a.afterSeq, limit: a.limit ?? 100 } },
      ),
    addMessage: async (
      a: ChannelArgs & { text: string; attachmentIds?: string[]; clientMessageId?: string },
    ) => {
      const answer = await send<{ message: MessageRecord }>(
        "POST",
        a.token,
        { text: a.text, attachmentIds: a.attachmentIds, clientMessageId: a.clientMessageId },
        "Failed to send message",
        "channels",
        a.channelId,
        "messages",
      );
      return answer.message;
    },
    editMessage: (a: MessageArgs & { text: string }) =>
      sendNoContent(
        "POST",
        a.token,
        { text: a.text },
        "Failed to edit message",
        "channels",
        a.channelId,
        "messages",
        a.messageId,
        "edit",
      ),
    deleteMessage: (a: MessageArgs) =>
      sendNoContent(
        "DELETE",
        a.token,
        undefined,
        "Failed to delete message",
        "channels",
        a.channelId,
        "messages",
        a.messageId,
      ),
    /**
     * Every channel of the caller's workspace that the caller can see, in one request;
     * `channelId` and `userId` narrow it to one channel and one author.
     */
    searchWorkspaceMessages: (a: TokenArgs & { query: string; channelId?: string; userId?: string }) =>
      getJson<unknown>(a.token, "Failed to search messages", "messages/search", {
        query: { q: a.query, channelId: a.channelId, userId: a.userId },
      }),
    searchMessages: (a: ChannelArgs & { query: string }) =>
      getJson<unknown>(a.token, "Failed to search messages", "channels", a.channelId, "messages/search", {
        query: { q: a.query },
      }),

    // Reactions, threads, pins and bookmarks.
    toggleReaction: (a: MessageArgs & { emoji: string; op: ReactionOp }) =>
      sendNoContent(
        "POST",
        a.token,
        { messageId: a.messageId, emoji: a.emoji, op: a.op },
        "Failed to toggle reaction",
        "channels",
        a.channelId,
        "reactions",
      ),
    fetchMessageReactions: (a: MessageArgs) =>
      getJson<{ reactions: ReactionRecord[] }>(
        a.token,
        "Failed to fetch reactions",
        "channels",
        a.channelId,
        "messages",
        a.messageId,
        "reactions",
      ),
    fetchThreads: (a: ChannelArgs & { parentMessageId: string }) =>
      getJson<{ threads: ThreadReplyRecord[] }>(
        a.token,
        "Failed to fetch threads",
        "channels",
        a.channelId,
        "messages",
        a.parentMessageId,
        "threads",
      ),
    fetchUserThreads: (args?: FeedArgs) => {
      const { token, query } = feedQuery(args);
      return getJson<unknown>(token, "Failed to load threads", "threads", { query });
    },
    addThreadReply: (
      a: ChannelArgs & {
        parentMessageId: string;
        text: string;
        attachmentIds?: string[];
        /** Names the send, so that a retry of it is recognised and never posted twice. */
        clientMessageId?: string;
      },
    ) =>
      send<ThreadReplyRecord>(
        "POST",
        a.token,
        {
          parentMessageId: a.parentMessageId,
          text: a.text,
          attachmentIds: a.attachmentIds,
          clientMessageId: a.clientMessageId,
        },
        "Failed to send thread reply",
        "channels",
        a.channelId,
        "threads",
      ),
    editThreadReply: (a: ChannelArgs & { threadId: string; text: string }) =>
      sendNoContent(
        "POST",
        a.token,
        { text: a.text },
        "Failed to edit thread reply",
        "channels",
        a.channelId,
        "threads",
        a.threadId,
        "edit",
      ),
    deleteThreadReply: (a: ChannelArgs & { threadId: string }) =>
      sendNoContent(
        "DELETE",
        a.token,
        undefined,
        "Failed to delete thread reply",
        "channels",
        a.channelId,
        "threads",
        a.threadId,
      ),
    fetchChannelPins: async (a: ChannelArgs): Promise<{ pins: ChannelPin[] }> => {
      const answer = await getJson<{ pins?: ChannelPinRecord[] }>(
        a.token,
        "Failed to fetch pins",
        "channels",
        a.channelId,
        "pins",
      );
      return { pins: recordList(answer?.pins, toChannelPin) };
    },
    fetchAllPins: async (token?: string): Promise<{ pins: PinSummary[] }> => {
      const answer = await getJson<{ pins?: PinSummaryRecord[] }>(token, "Request failed", "pins");
      return { pins: recordList(answer?.pins, toPinSummary) };
    },
    pinMessage: (a: MessageArgs) =>
      sendNoContent(
        "POST",
        a.token,
        { messageId: a.messageId },
        "Failed to pin message",
        "channels",
        a.channelId,
        "pins",
      ),
    unpinMessage: (a: MessageArgs) =>
      sendNoContent(
        "DELETE",
        a.token,
        undefined,
        "Failed to unpin message",
        "channels",
        a.channelId,
        "pins",
        a.messageId,
      ),
    fetchChannelBookmarks: (a: ChannelArgs) =>
      getJson<{ messageIds: Array<string | number> }>(
        a.token,
        "Failed to load bookmarks",
        "channels",
        a.channelId,
        "bookmarks",
      ),
    fetchAllBookmarks: async (token?: string): Promise<{ bookmarks: BookmarkSummary[] }> => {
      const answer = await getJson<{ bookmarks?: BookmarkSummaryRecord[] }>(
        token,
        "Failed to load bookmarks",
        "bookmarks",
      );
      return { bookmarks: recordList(answer?.bookmarks, toBookmarkSummary) };
    },
    addBookmark: (a: MessageArgs) =>
      send<unknown>(
        "POST",
        a.token,
        { channelId: a.channelId, messageId: a.messageId },
        "Failed to add bookmark",
        "bookmarks",
      ),
    deleteBookmark: (a: TokenArgs & { bookmarkId: string }) =>
      sendNoContent("DELETE", a.token, undefined, "Failed to remove bookmark", "bookmarks", a.bookmarkId),

    // Activity, mentions, keywords and presence.
    fetchMentions: (args?: FeedArgs) => {
      const { token, query } = feedQuery(args);
      return getJson<unknown>(token, "Failed to load mentions", "mentions", { query });
    },
    fetchActivity: (args?: FeedArgs) => {
      const { token, query } = feedQuery(args);
      return getJson<ActivityPage>(token, "Failed to load activity", "activity", { query });
    },
    markActivityRead: (a: TokenArgs & { ids: string[] }) =>
      sendNoContent("POST", a.token, { ids: a.ids }, "Failed to mark activity read", "activity/read"),
    fetchNotificationKeywords: (token?: string) =>
      getJson<unknown>(token, "Failed to load notification keywords", "activity/keywords"),
    createNotificationKeyword: (a: TokenArgs & { keyword: string }) =>
      send<unknown>(
        "POST",
        a.token,
        { keyword: a.keyword },
        "Failed to save notification keyword",
        "activity/keywords",
      ),
    deleteNotificationKeyword: (a: TokenArgs & { keywordId: string }) =>
      sendNoContent(
        "DELETE",
        a.token,
        undefined,
        "Failed to delete notification keyword",
        "activity/keywords",
        a.keywordId,
      ),
    queryPresence: async (a: TokenArgs & { userIds: string[] }): Promise<{ users: PresenceEntry[] }> => {
      const answer = await send<{ users?: PresenceRecord[] }>(
        "POST",
        a.token,
        { userIds: a.userIds },
        "Failed to load presence",
        "presence/query",
      );
      return { users: recordList(answer?.users, toPresenceEntry) };
    },

    // Polls and calls.
    createPoll: (a: ChannelArgs & { question: string; options: string[] }) =>
      send<unknown>(
        "POST",
        a.token,
        { question: a.question.trim(), options: a.options },
        "Failed to create poll",
        "channels",
        a.channelId,
        "polls",
      ),
    votePoll: (a: TokenArgs & { messageId: string; actionId: string; value: string }) =>
      send<{ blocks?: unknown; pollData?: PollData }>(
        "POST",
        a.token,
        { messageId: a.messageId, actionId: a.actionId, value: a.value },
        "Failed to vote in poll",
        "polls/vote",
      ),
    createCall: (a: ChannelArgs & { kind: CallKind }) =>
      send<CallAnswer>(
        "POST",
        a.token,
        { kind: a.kind },
        "Failed to start call",
        "channels",
        a.channelId,
        "calls",
      ),
    getActiveChannelCall: (a: ChannelArgs) =>
      getJson<{ call: Call | null }>(
        a.token,
        "Failed to load active call",
        "channels",
        a.channelId,
        "calls/active",
      ),
    getCall: (a: CallArgs) => getJson<unknown>(a.token, "Failed to load call", "calls", a.callId),
    joinCall: (a: CallArgs) =>
      send<CallAnswer>("POST", a.token, undefined, "Failed to join call", "calls", a.callId, "join"),
    declineCall: (a: CallArgs) =>
      send<unknown>("POST", a.token, undefined, "Failed to decline call", "calls", a.callId, "decline"),
    leaveCall: (a: CallArgs) =>
      send<{ call: Call }>("POST", a.token, undefined, "Failed to leave call", "calls", a.callId, "leave"),
    endCall: (a: CallArgs) =>
      send<{ call: Call }>("POST", a.token, undefined, "Failed to end call", "calls", a.callId, "end"),
  };

  // The message operations of the channel pane and threads read the token at call time.
  const withStoredToken = {
    sendMessage: async (
      channelId: string,
      text: string,
      attachmentIds?: string[],
      clientMessageId?: string,
    ) => api.addMessage({ channelId, token: readStoredToken(), text, attachmentIds, clientMessageId }),
    editMessage: async (channelId: string, messageId: string, text: string) =>
      api.editMessage({ channelId, messageId, token: readStoredToken(), text }),
    deleteMessage: async (channelId: string, messageId: string) =>
      api.deleteMessage({ channelId, messageId, token: readStoredToken() }),
    toggleReaction: async (channelId: string, messageId: string, emoji: string, op: ReactionOp) =>
      api.toggleReaction({ channelId, messageId, token: readStoredToken(), emoji, op }),
    addThreadReply: async (
      channelId: string,
      parentMessageId: string,
      text: string,
      attachmentIds?: string[],
      clientMessageId?: string,
    ) =>
      api.addThreadReply({
        channelId,
        parentMessageId,
        token: readStoredToken(),
        text,
        attachmentIds,
        clientMessageId,
      }),
    editThreadReply: async (channelId: string, threadId: string, text: string) =>
      api.editThreadReply({ channelId, threadId, token: readStoredToken(), text }),
    deleteThreadReply: async (channelId: string, threadId: string) =>
      api.deleteThreadReply({ channelId, threadId, token: readStoredToken() }),
    pinMessage: async (channelId: string, messageId: string) =>
      api.pinMessage({ channelId, messageId, token: readStoredToken() }),
    unpinMessage: async (channelId: string, messageId: string) =>
      api.unpinMessage({ channelId, messageId, token: readStoredToken() }),
  };

  return { ...api, withStoredToken };
}

export type ChatApi = ReturnType<typeof createChatApi>;

/**
 * The chat service's operations at its configured address. The operations hold no state (each
 * takes its token, or reads the stored one), so one object serves every session.
 */
export const chatApi: ChatApi = createChatApi(CHAT_API_URL);

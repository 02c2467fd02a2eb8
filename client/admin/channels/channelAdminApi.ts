import type { ChatApi } from "@client/chat/api";
import { chatApi, chatSocket } from "@client/chat/core";
import { recordList, toOrgMember } from "@client/chat/normalize";
import type { MemberRecord, PresenceEntry } from "@client/chat/types";
import { coreUrl } from "@client/core/url";
import type { PersonRecord } from "./channelInfo";

/** The chat operations of the channel settings screens. */
export type ChannelAdminChatApi = Pick<
  ChatApi,
  | "createChannel"
  | "listChannelMembers"
  | "queryPresence"
  | "updateChannel"
  | "deleteChannel"
  | "inviteChannelMember"
>;

export type PresenceListener = (users: PresenceEntry[]) => void;
export type SubscribePresence = (listener: PresenceListener) => () => void;

export const subscribeSocketPresence: SubscribePresence = (listener) => chatSocket.onPresenceBatch(listener);

export const defaultChatApi: ChannelAdminChatApi = chatApi;

/** The organization's members, offered for adding to a private channel. */
export async function fetchOrgMembers(orgId: string, token: string): Promise<PersonRecord[]> {
  const response = await fetch(coreUrl("orgs", orgId, "members"), {
    headers: { Authorization: `Bearer ${token}` },
  });
  if (!response.ok) throw new Error("Failed to fetch org members");
  const body = (await response.json()) as { members?: MemberRecord[] } | null;
  return recordList(body?.members, toOrgMember);
}

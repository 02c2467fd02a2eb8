import { type ChatApi, chatApi } from "@client/chat";
import { fetchOrgMembers } from "@client/core/organizations";
import {
  type MemberRecord,
  type PresenceEntry,
  type ProfileChange,
  recordList,
  toOrgMember,
} from "@client/shared/records";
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

export type SubscribeNames = (listener: (orgId: string | null, change: ProfileChange) => void) => () => void;

export const defaultChatApi: ChannelAdminChatApi = chatApi;

/** The organization's members, offered for adding to a private channel; every failure reads one text. */
export async function defaultLoadOrgMembers(orgId: string): Promise<PersonRecord[]> {
  let records: MemberRecord[];
  try {
    records = await fetchOrgMembers<MemberRecord>(orgId);
  } catch (error) {
    throw new Error("Failed to fetch org members", { cause: error });
  }
  return recordList(records, toOrgMember);
}

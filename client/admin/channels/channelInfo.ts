// Texts and rules of the channel settings screens, kept free of React.

import type { Channel, OrgMember, PresenceEntry, PresenceState } from "@client/shared/records";

/** The channel fields the settings screens read. */
export type InfoChannel = Pick<Channel, "id" | "name" | "description" | "isPublic" | "isDm" | "orgId">;

/** A person as the core service lists them; channel members carry a presence as well. */
export type PersonRecord = Pick<OrgMember, "id" | "email" | "firstName" | "lastName">;

/** The look of the multi-line fields of these screens, next to the shared one-line input. */
export const textAreaClass =
  "w-full resize-none rounded-md border border-input-border bg-input-bg px-3 py-2 text-sm text-ink outline-none placeholder:text-ink-subtle focus:border-input-focus focus:ring-1 focus:ring-input-focus";

export const SESSION_EXPIRED = "Your session expired. Please sign in again.";

export function typeLabel(channel: Pick<Channel, "isDm" | "isPublic">): string {
  if (channel.isDm) return "Direct Message";
  return channel.isPublic ? "Public" : "Private";
}

export function kindChip(channel: Pick<Channel, "isDm">): string {
  return channel.isDm ? "Conversation" : "Channel";
}

export function channelTitle(channel: Pick<Channel, "isDm" | "name">): string {
  return channel.isDm ? channel.name : `#${channel.name}`;
}

export function avatarTile(channel: Pick<Channel, "isDm" | "name">): string {
  if (!channel.isDm) return "#";
  return channel.name ? channel.name.charAt(0).toUpperCase() : "#";
}

export function memberCountText(count: number): string {
  return `${count} ${count === 1 ? "member" : "members"}`;
}

function nameInitials(person: PersonRecord): string {
  return `${(person.firstName ?? "").charAt(0)}${(person.lastName ?? "").charAt(0)}`.toUpperCase();
}

export function memberInitials(person: PersonRecord): string {
  return nameInitials(person) || (person.email ?? "").charAt(0).toUpperCase();
}

/** The picker shows name initials only, without the email fallback. */
export const candidateInitials = nameInitials;

/** The theme colour of a presence dot; other states have none. */
export function presenceColor(presence: PresenceState): string | undefined {
  if (presence === "online") return "var(--presence-online)";
  if (presence === "away") return "var(--presence-away)";
  return undefined;
}

/** Channel members as listed, each with the presence "unknown" until it is known. */
export function withUnknownPresence(members: readonly PersonRecord[]): OrgMember[] {
  return members.map((member) => ({ ...member, presence: "unknown" }));
}

/** Presence of the named users, normalised; the rest keep theirs. */
export function applyPresence(
  members: readonly OrgMember[],
  entries: ReadonlyMap<string, PresenceState>,
): OrgMember[] {
  if (entries.size === 0) return members as OrgMember[];
  return members.map((member) => {
    const presence = entries.get(member.id);
    return presence === undefined || presence === member.presence ? member : { ...member, presence };
  });
}

export function presenceEntries(
  users: readonly PresenceEntry[] | null | undefined,
): Map<string, PresenceState> {
  const entries = new Map<string, PresenceState>();
  for (const user of users ?? []) if (user.userId) entries.set(user.userId, user.presence);
  return entries;
}

/** Organization members that are not in the channel yet. */
export function addCandidates(
  orgMembers: readonly PersonRecord[],
  memberIds: ReadonlySet<string>,
): PersonRecord[] {
  return orgMembers.filter((person) => !memberIds.has(person.id));
}

export function filterCandidates(candidates: readonly PersonRecord[], query: string): PersonRecord[] {
  const needle = query.trim().toLowerCase();
  if (!needle) return [...candidates];
  return candidates.filter((person) =>
    `${person.firstName ?? ""} ${person.lastName ?? ""} ${person.email ?? ""}`.toLowerCase().includes(needle),
  );
}

/** What saving the entered name does: nothing, or a rename to the trimmed text. */
export function renameChange(entered: string, current: string): { name: string } | null {
  const name = entered.trim();
  if (!name || entered === current) return null;
  return { name };
}

/** What saving the entered description does: nothing, or a change where null removes it. */
export function descriptionChange(
  entered: string,
  current: string | null | undefined,
): { description: string | null } | null {
  if (entered === (current ?? "")) return null;
  const description = entered.trim();
  return { description: description || null };
}

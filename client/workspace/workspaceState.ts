// The workspace screen's data as one immutable record, and the selectors that derive what
// the screen reads (the snapshot) from it. Pure: no storage, no requests.

import { tokenOrgId } from "@client/core/session";
import { displayName } from "@client/shared/avatar";
import {
  type Channel,
  isAssistantChannel,
  type OrgMember,
  type PresenceEntry,
  type PresenceState,
} from "@client/shared/records";
import type { WorkspaceSelection } from "./channelChoice";
import type { CurrentUser, UserOrganization } from "./coreApi";

export const DEFAULT_ORG_NAME = "Quorvel";

export type MemberWithPresence = OrgMember & { presence: PresenceState };

export interface WorkspaceState {
  token: string | null;
  userId: string | null;
  channels: Channel[];
  orgMembers: OrgMember[];
  presence: ReadonlyMap<string, PresenceState>;
  userOrganizations: UserOrganization[];
  repairNeededOrganizations: UserOrganization[];
  pendingInvitations: unknown[];
  hasLoadedOrganizations: boolean;
  /**
   * The workspace list answered (a failure only counts as loaded): a service that cannot be
   * reached says nothing about the workspaces the user is in.
   */
  organizationsAnswered: boolean;
  hasLoadedPendingInvitations: boolean;
  hasLoadedChannels: boolean;
  /** The channel list shown is the cache's of an earlier run; the service has not answered yet. */
  channelsRestored: boolean;
  channelLoadError: string | null;
  orgDetailsName: string | null;
  currentUser: CurrentUser | null;
  isRetryingWorkspaceLoad: boolean;
  transitionRunning: boolean;
  /** Incremented to make every load run again. */
  reloadCounter: number;
  /** Incremented when the active workspace's members changed elsewhere (roles, names, arrivals). */
  membersRevision: number;
}

export interface WorkspaceSnapshot {
  token: string | null;
  userId: string | null;
  activeOrgId: string | null;
  channels: Channel[];
  regularChannels: Channel[];
  dmChannels: Channel[];
  orgMembers: MemberWithPresence[];
  presence: ReadonlyMap<string, PresenceState>;
  userOrganizations: UserOrganization[];
  repairNeededOrganizations: UserOrganization[];
  pendingInvitations: unknown[];
  hasLoadedOrganizations: boolean;
  hasLoadedPendingInvitations: boolean;
  hasLoadedChannels: boolean;
  channelsRestored: boolean;
  isActiveOrgAccessible: boolean;
  resolvedOrgId: string | null;
  currentRole: string;
  channelLoadError: string | null;
  currentOrgName: string;
  currentUser: CurrentUser | null;
  selectedChannel: Channel | null;
  selectedChannelUnreadCount: number;
  isRetryingWorkspaceLoad: boolean;
  transitionRunning: boolean;
  membersRevision: number;
}

export function initialWorkspaceState(): WorkspaceState {
  return {
    token: null,
    userId: null,
    channels: [],
    orgMembers: [],
    presence: new Map(),
    userOrganizations: [],
    repairNeededOrganizations: [],
    pendingInvitations: [],
    hasLoadedOrganizations: false,
    organizationsAnswered: false,
    hasLoadedPendingInvitations: false,
    hasLoadedChannels: false,
    channelsRestored: false,
    channelLoadError: null,
    orgDetailsName: null,
    currentUser: null,
    isRetryingWorkspaceLoad: false,
    transitionRunning: false,
    reloadCounter: 0,
    membersRevision: 0,
  };
}

/** The active workspace: the `orgId` claim of the session token. */
export function activeOrgIdOf(state: Pick<WorkspaceState, "token">): string | null {
  return state.token ? (tokenOrgId(state.token) ?? null) : null;
}

type OrgListState = Pick<WorkspaceState, "token" | "organizationsAnswered" | "userOrganizations">;

/** A workspace is active and the user's list (once it answered) contains it. */
export function isActiveOrgAccessible(state: OrgListState): boolean {
  const org = activeOrgIdOf(state);
  if (!org) return false;
  return !state.organizationsAnswered || state.userOrganizations.some((o) => o.id === org);
}

/** The active workspace while the list has not answered, afterwards only when accessible. */
export function resolvedOrgIdOf(state: OrgListState): string | null {
  const org = activeOrgIdOf(state);
  if (!state.token || !org) return null;
  return isActiveOrgAccessible(state) ? org : null;
}

/** The workspace list has answered and does not hold the active workspace. */
export function isActiveOrgLost(state: OrgListState): boolean {
  return Boolean(activeOrgIdOf(state) && state.organizationsAnswered && !isActiveOrgAccessible(state));
}

/** Token and workspace, "transition:"-prefixed while a session transition runs. */
export function scopeKeyOf(state: Pick<WorkspaceState, "token" | "transitionRunning">): string {
  const base = `${state.token ?? "anonymous"}:${activeOrgIdOf(state) ?? "no-org"}`;
  return state.transitionRunning ? `transition:${base}` : base;
}

/** Presence entries merged into the map. */
export function mergePresence(
  presence: ReadonlyMap<string, PresenceState>,
  entries: readonly PresenceEntry[],
): ReadonlyMap<string, PresenceState> {
  const next = new Map(presence);
  for (const entry of entries) if (entry.userId) next.set(entry.userId, entry.presence);
  return next;
}

export function buildSnapshot(state: WorkspaceState, selection: WorkspaceSelection): WorkspaceSnapshot {
  const accessible = isActiveOrgAccessible(state);
  const active = activeOrgIdOf(state);
  const fromList = state.userOrganizations.find((o) => o.id === active);
  const selectedChannel = state.channels.find((c) => c.id === selection.channelId) ?? null;
  const currentOrgName = accessible
    ? fromList?.name || state.orgDetailsName || DEFAULT_ORG_NAME
    : DEFAULT_ORG_NAME;
  return {
    token: state.token,
    userId: state.userId,
    activeOrgId: active,
    channels: state.channels,
    regularChannels: state.channels.filter((c) => !c.isDm && !isAssistantChannel(c)),
    dmChannels: state.channels.filter((c) => c.isDm),
    orgMembers: state.orgMembers.map((m) => ({
      ...m,
      presence: state.presence.get(m.id) ?? m.presence,
    })),
    presence: state.presence,
    userOrganizations: state.userOrganizations,
    repairNeededOrganizations: state.repairNeededOrganizations,
    pendingInvitations: state.pendingInvitations,
    hasLoadedOrganizations: state.hasLoadedOrganizations,
    hasLoadedPendingInvitations: state.hasLoadedPendingInvitations,
    hasLoadedChannels: state.hasLoadedChannels,
    channelsRestored: state.channelsRestored,
    isActiveOrgAccessible: accessible,
    resolvedOrgId: resolvedOrgIdOf(state),
    currentRole: fromList?.role ?? "member",
    channelLoadError: state.channelLoadError,
    currentOrgName,
    currentUser: state.currentUser,
    selectedChannel,
    selectedChannelUnreadCount: selectedChannel?.unreadCount ?? 0,
    isRetryingWorkspaceLoad: state.isRetryingWorkspaceLoad,
    transitionRunning: state.transitionRunning,
    membersRevision: state.membersRevision,
  };
}

/** A user's new name heard live. */
export interface NameChange {
  id: string;
  email: string;
  firstName: string;
  lastName: string;
}

/**
 * What a new name changes: the member list, the direct message named after the person and,
 * when it is the signed-in user (another window of theirs), the current user. Null when the
 * screen shows nothing of that person.
 */
export function withNameChange(state: WorkspaceState, change: NameChange): Partial<WorkspaceState> | null {
  const patch: Partial<WorkspaceState> = {};
  const names = { firstName: change.firstName, lastName: change.lastName };
  if (state.orgMembers.some((m) => m.id === change.id)) {
    patch.orgMembers = state.orgMembers.map((m) => (m.id === change.id ? { ...m, ...names } : m));
    patch.membersRevision = state.membersRevision + 1;
  }
  if (state.currentUser?.id === change.id) patch.currentUser = { ...state.currentUser, ...names };
  const email = change.email.toLowerCase();
  const named = (c: Channel) => c.isDm && email !== "" && c.dmOtherUserEmail?.toLowerCase() === email;
  if (state.channels.some(named)) {
    // The chat service names a direct message by the full name, else the address.
    const dmOtherUserName = displayName(change, "address");
    patch.channels = state.channels.map((c) => (named(c) ? { ...c, dmOtherUserName } : c));
  }
  return Object.keys(patch).length ? patch : null;
}

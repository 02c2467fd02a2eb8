// The workspace screen's loads: what each asks of the services, the retry of transient
// failures, and how each failure is classed. A load yields an outcome; it never writes
// the screen's state, so the controller decides what an answer changes.

import type { ChatApi } from "@client/chat";
import { fetchOrgMembers } from "@client/core/organizations";
import { statusOf } from "@client/core/request";
import {
  type Channel,
  type MemberRecord,
  type OrgMember,
  type PresenceEntry,
  recordList,
  toOrgMember,
} from "@client/shared/records";
import {
  type CurrentUser,
  fetchCurrentUser,
  fetchOrgDetails,
  fetchPendingInvitations,
  fetchUserOrganizations,
  type UserOrganization,
} from "./coreApi";

const TRANSIENT = new Set([408, 429, 500, 502, 503, 504]);
const MAX_RETRIES = 3;
export const PRESENCE_QUERY_LIMIT = 250;

export interface WorkspaceTiming {
  random(): number;
  sleep(ms: number): Promise<void>;
  now(): number;
}

export const browserTiming: WorkspaceTiming = {
  random: Math.random,
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  now: Date.now,
};

/** Whether the load's scope is still the screen's; answers of another scope are dropped. */
export type ScopeCheck = () => boolean;

export type LoadOutcome<T> =
  | { kind: "loaded"; value: T }
  /** The scope changed meanwhile: nothing is applied or logged. */
  | { kind: "stale" }
  /** 401: the session is no longer valid. */
  | { kind: "sessionInvalid" }
  /** 403 or 409: no access to the workspace. */
  | { kind: "noAccess"; error: unknown }
  | { kind: "failed"; error: unknown };

/** Transient: a retryable status, or no status and a transport failure (type error, abort, time-out). */
export function isTransientFailure(error: unknown): boolean {
  const status = statusOf(error);
  if (status !== undefined) return TRANSIENT.has(status);
  if (error instanceof TypeError) return true;
  const name = error && typeof error === "object" && "name" in error ? String(error.name) : "";
  return name === "AbortError" || name === "TimeoutError";
}

/** 500, 1000 and 2000 ms (capped at 4000) plus up to 249 ms of jitter. */
export function retryDelay(retry: number, random: () => number): number {
  return Math.min(500 * 2 ** retry, 4000) + Math.floor(random() * 250);
}

/**
 * Runs `load` up to 4 times, waiting after transient failures; yields undefined when the
 * scope changed meanwhile and raises the last failure otherwise.
 */
export async function loadWithRetry<T>(
  label: string,
  isCurrent: ScopeCheck,
  load: () => Promise<T>,
  timing: WorkspaceTiming,
): Promise<T | undefined> {
  for (let retry = 0; ; retry++) {
    try {
      return await load();
    } catch (error) {
      if (!isCurrent()) return undefined;
      if (!isTransientFailure(error) || retry >= MAX_RETRIES) throw error;
      const delay = retryDelay(retry, timing.random);
      console.warn(`[MainApp] Failed to load ${label}; retrying.`, {
        attempt: retry + 1,
        nextAttempt: retry + 2,
        delayMs: delay,
        error,
      });
      await timing.sleep(delay);
      if (!isCurrent()) return undefined;
    }
  }
}

/** Runs a load and classes its result; `retry` names the load for the retry rule. */
async function outcomeOf<T>(
  isCurrent: ScopeCheck,
  load: () => Promise<T>,
  retry?: { label: string; timing: WorkspaceTiming },
): Promise<LoadOutcome<T>> {
  try {
    const value = retry ? await loadWithRetry(retry.label, isCurrent, load, retry.timing) : await load();
    if (value === undefined || !isCurrent()) return { kind: "stale" };
    return { kind: "loaded", value };
  } catch (error) {
    if (!isCurrent()) return { kind: "stale" };
    const status = statusOf(error);
    if (status === 401) return { kind: "sessionInvalid" };
    if (status === 403 || status === 409) return { kind: "noAccess", error };
    return { kind: "failed", error };
  }
}

/** The user identifiers a presence query sends: trimmed, without empties and repeats, at most 250. */
export function presenceQueryIds(userIds: readonly string[]): string[] {
  return [...new Set(userIds.map((id) => id.trim()).filter(Boolean))].slice(0, PRESENCE_QUERY_LIMIT);
}

export type WorkspaceChatApi = Pick<ChatApi, "listChannels" | "queryPresence" | "createDirectMessage">;

/** The loads of one workspace screen, bound to the chat API and the retry timing. */
export function workspaceLoads(api: WorkspaceChatApi, timing: WorkspaceTiming) {
  return {
    channels: (isCurrent: ScopeCheck): Promise<LoadOutcome<Channel[]>> =>
      outcomeOf(isCurrent, async () => (await api.listChannels()).channels ?? [], {
        label: "channels",
        timing,
      }),
    orgDetails: (orgId: string, isCurrent: ScopeCheck): Promise<LoadOutcome<{ name: string }>> =>
      outcomeOf(isCurrent, () => fetchOrgDetails(orgId), { label: "organization details", timing }),
    userOrganizations: (
      isCurrent: ScopeCheck,
    ): Promise<LoadOutcome<{ orgs: UserOrganization[]; repairNeededOrganizations: UserOrganization[] }>> =>
      outcomeOf(isCurrent, () => fetchUserOrganizations(), { label: "user organizations", timing }),
    members: (orgId: string, isCurrent: ScopeCheck): Promise<LoadOutcome<OrgMember[]>> =>
      outcomeOf(isCurrent, async () => recordList(await fetchOrgMembers<MemberRecord>(orgId), toOrgMember)),
    pendingInvitations: (isCurrent: ScopeCheck): Promise<LoadOutcome<unknown[]>> =>
      outcomeOf(isCurrent, () => fetchPendingInvitations()),
    // null when the answer holds no user.
    currentUser: (isCurrent: ScopeCheck): Promise<LoadOutcome<CurrentUser | null>> =>
      outcomeOf(isCurrent, () => fetchCurrentUser()),
    presence: (userIds: readonly string[], isCurrent: ScopeCheck): Promise<LoadOutcome<PresenceEntry[]>> =>
      outcomeOf(isCurrent, async () => (await api.queryPresence({ userIds: [...userIds] })).users ?? []),
  };
}

export type WorkspaceLoads = ReturnType<typeof workspaceLoads>;

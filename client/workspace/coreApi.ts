// Core-service operations of the workspace screen, each with the failure texts
// the screen shows or logs.

import { isQuorvelApiError, QuorvelApiError } from "@client/core/request";
import { coreRequest, type ServicePath, type ServiceRequestOptions } from "@client/core/services";
import { type CurrentUser, toCurrentUser, type UserRecord } from "@client/shared/records";

export interface UserOrganization {
  id: string;
  name: string;
  role: string;
}

export type { CurrentUser };

export interface SessionAnswer {
  token: string;
  orgId: string | null;
}

/**
 * A workspace load for the session: a refused answer reads the load's own text and keeps its
 * status for the retry rule. The screen drops the answer when its scope changed meanwhile.
 */
async function load<T>(path: ServicePath, failure: string, options: ServiceRequestOptions = {}): Promise<T> {
  try {
    return await coreRequest.json<T>(path, options);
  } catch (error) {
    if (isQuorvelApiError(error)) throw new QuorvelApiError(failure, error.status, error.payload);
    throw error;
  }
}

export async function fetchOrgDetails(orgId: string): Promise<{ name: string }> {
  const body = await load<{ org?: { name?: string } }>(["orgs", orgId], "Failed to load org details");
  return { name: body.org?.name ?? "" };
}

export async function fetchUserOrganizations(): Promise<{
  orgs: UserOrganization[];
  repairNeededOrganizations: UserOrganization[];
}> {
  const body = await load<{ orgs?: UserOrganization[]; repairNeededOrganizations?: UserOrganization[] }>(
    "user/orgs",
    "Failed to load user organizations",
    { cache: "no-store" },
  );
  return { orgs: body.orgs ?? [], repairNeededOrganizations: body.repairNeededOrganizations ?? [] };
}

export async function fetchPendingInvitations(): Promise<unknown[]> {
  const body = await load<{ invitations?: unknown[] }>(
    "invitations/pending",
    "Failed to load pending invitations",
  );
  return body.invitations ?? [];
}

export async function fetchCurrentUser(): Promise<CurrentUser | null> {
  const body = await load<{ user?: UserRecord }>("auth/me", "Failed to load current user");
  return body.user ? toCurrentUser(body.user) : null;
}

const LEAVE_FAILED = "Failed to leave workspace";

export async function leaveOrganization(orgId: string): Promise<SessionAnswer> {
  const answer = await coreRequest.json<Partial<SessionAnswer> | null>(["orgs", orgId, "leave"], {
    method: "POST",
    fallbackError: LEAVE_FAILED,
  });
  if (!answer?.token) throw new Error(LEAVE_FAILED);
  return { token: answer.token, orgId: answer.orgId ?? null };
}

const PROFILE_FAILED = "Failed to update profile";

export async function updateProfile(firstName: string, lastName: string): Promise<CurrentUser> {
  const answer = await coreRequest.json<{ user?: UserRecord } | null>("profile", {
    method: "PUT",
    body: { firstName, lastName },
    fallbackError: PROFILE_FAILED,
  });
  if (!answer?.user) throw new Error(PROFILE_FAILED);
  return toCurrentUser(answer.user);
}

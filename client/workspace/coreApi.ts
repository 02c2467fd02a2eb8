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
 * A workspace load, with the token of the scope it loads for: a refused answer reads the load's
 * own text and keeps its status for the retry rule.
 */
async function load<T>(
  path: ServicePath,
  token: string,
  failure: string,
  options: ServiceRequestOptions = {},
): Promise<T> {
  try {
    return await coreRequest.json<T>(path, { ...options, token });
  } catch (error) {
    if (isQuorvelApiError(error)) throw new QuorvelApiError(failure, error.status, error.payload);
    throw error;
  }
}

export async function fetchOrgDetails(orgId: string, token: string): Promise<{ name: string }> {
  const body = await load<{ org?: { name?: string } }>(["orgs", orgId], token, "Failed to load org details");
  return { name: body.org?.name ?? "" };
}

export async function fetchUserOrganizations(
  token: string,
): Promise<{ orgs: UserOrganization[]; repairNeededOrganizations: UserOrganization[] }> {
  const body = await load<{ orgs?: UserOrganization[]; repairNeededOrganizations?: UserOrganization[] }>(
    "user/orgs",
    token,
    "Failed to load user organizations",
    { cache: "no-store" },
  );
  return { orgs: body.orgs ?? [], repairNeededOrganizations: body.repairNeededOrganizations ?? [] };
}

export async function fetchPendingInvitations(token: string): Promise<unknown[]> {
  const body = await load<{ invitations?: unknown[] }>(
    "invitations/pending",
    token,
    "Failed to load pending invitations",
  );
  return body.invitations ?? [];
}

export async function fetchCurrentUser(token: string): Promise<CurrentUser | null> {
  const body = await load<{ user?: UserRecord }>("auth/me", token, "Failed to load current user");
  return body.user ? toCurrentUser(body.user) : null;
}

const LEAVE_FAILED = "Failed to leave workspace";

export async function leaveOrganization(token: string, orgId: string): Promise<SessionAnswer> {
  const answer = await coreRequest.json<Partial<SessionAnswer> | null>(["orgs", orgId, "leave"], {
    method: "POST",
    token,
    fallbackError: LEAVE_FAILED,
  });
  if (!answer?.token) throw new Error(LEAVE_FAILED);
  return { token: answer.token, orgId: answer.orgId ?? null };
}

const PROFILE_FAILED = "Failed to update profile";

export async function updateProfile(
  token: string,
  firstName: string,
  lastName: string,
): Promise<CurrentUser> {
  const answer = await coreRequest.json<{ user?: UserRecord } | null>("profile", {
    method: "PUT",
    token,
    body: { firstName, lastName },
    fallbackError: PROFILE_FAILED,
  });
  if (!answer?.user) throw new Error(PROFILE_FAILED);
  return toCurrentUser(answer.user);
}

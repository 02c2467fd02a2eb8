// Core-service operations of the workspace screen, each with the failure texts
// the screen shows or logs.

import { isQuorvelApiError, QuorvelApiError, type RequestOptions, requestJson } from "@client/core/request";
import { coreUrl } from "@client/core/url";
import { type CurrentUser, toCurrentUser, type UserRecord } from "@client/shared/records";

/** A non-2xx answer of a workspace load; it carries the status the retry rule reads. */
export class WorkspaceLoadStatusError extends QuorvelApiError {
  override readonly name: string = "WorkspaceLoadStatusError";
  constructor(message: string, status: number, payload: unknown = null) {
    super(message, status, payload);
  }
}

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

/** A workspace load: a refused answer reads the load's own text and keeps its status for the retry rule. */
async function load<T>(
  url: string,
  token: string,
  failure: string,
  options: RequestOptions = {},
): Promise<T> {
  try {
    return await requestJson<T>(url, { ...options, token });
  } catch (error) {
    if (isQuorvelApiError(error)) throw new WorkspaceLoadStatusError(failure, error.status, error.payload);
    throw error;
  }
}

export async function fetchOrgDetails(orgId: string, token: string): Promise<{ name: string }> {
  const body = await load<{ org?: { name?: string } }>(
    coreUrl("orgs", orgId),
    token,
    "Failed to load org details",
  );
  return { name: body.org?.name ?? "" };
}

export async function fetchUserOrganizations(
  token: string,
): Promise<{ orgs: UserOrganization[]; repairNeededOrganizations: UserOrganization[] }> {
  const body = await load<{ orgs?: UserOrganization[]; repairNeededOrganizations?: UserOrganization[] }>(
    coreUrl("user/orgs"),
    token,
    "Failed to load user organizations",
    { cache: "no-store" },
  );
  return { orgs: body.orgs ?? [], repairNeededOrganizations: body.repairNeededOrganizations ?? [] };
}

export async function fetchPendingInvitations(token: string): Promise<unknown[]> {
  const body = await load<{ invitations?: unknown[] }>(
    coreUrl("invitations/pending"),
    token,
    "Failed to load pending invitations",
  );
  return body.invitations ?? [];
}

export async function fetchCurrentUser(token: string): Promise<CurrentUser | null> {
  const body = await load<{ user?: UserRecord }>(coreUrl("auth/me"), token, "Failed to load current user");
  return body.user ? toCurrentUser(body.user) : null;
}

const LEAVE_FAILED = "Failed to leave workspace";

export async function leaveOrganization(token: string, orgId: string): Promise<SessionAnswer> {
  const answer = await requestJson<Partial<SessionAnswer> | null>(
    coreUrl(`orgs/${encodeURIComponent(orgId)}/leave`),
    { method: "POST", token, fallbackError: LEAVE_FAILED },
  );
  if (!answer?.token) throw new Error(LEAVE_FAILED);
  return { token: answer.token, orgId: answer.orgId ?? null };
}

const PROFILE_FAILED = "Failed to update profile";

export async function updateProfile(
  token: string,
  firstName: string,
  lastName: string,
): Promise<CurrentUser> {
  const answer = await requestJson<{ user?: UserRecord } | null>(coreUrl("profile"), {
    method: "PUT",
    token,
    body: { firstName, lastName },
    fallbackError: PROFILE_FAILED,
  });
  if (!answer?.user) throw new Error(PROFILE_FAILED);
  return toCurrentUser(answer.user);
}

// Core-service operations of the workspace screen, each with the failure texts
// the screen shows or logs.

import { recordList, toCurrentUser, toOrgMember } from "@client/chat/normalize";
import type { CurrentUser, MemberRecord, OrgMember, UserRecord } from "@client/chat/types";
import { errorField } from "@client/core/request";
import { coreUrl } from "@client/core/url";

/** A non-2xx answer of a workspace load; it carries the status the retry rule reads. */
export class WorkspaceLoadStatusError extends Error {
  override readonly name = "WorkspaceLoadStatusError";
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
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

/** A failure of a core-service operation with the answer's error text. */
export class CoreOperationError extends Error {
  constructor(
    message: string,
    readonly status: number | null,
  ) {
    super(message);
  }
}

const MEMBERS_TIMEOUT_MS = 15_000;

function bearer(token: string): Record<string, string> {
  return { Authorization: `Bearer ${token}` };
}

async function readJson(response: Response): Promise<unknown> {
  try {
    return await response.json();
  } catch {
    return null;
  }
}

export async function fetchOrgDetails(orgId: string, token: string): Promise<{ name: string }> {
  const response = await fetch(coreUrl("orgs", orgId), { headers: bearer(token) });
  if (!response.ok) throw new WorkspaceLoadStatusError("Failed to load org details", response.status);
  const body = (await response.json()) as { org?: { name?: string } };
  return { name: body.org?.name ?? "" };
}

export async function fetchUserOrganizations(
  token: string,
): Promise<{ orgs: UserOrganization[]; repairNeededOrganizations: UserOrganization[] }> {
  const response = await fetch(coreUrl("user/orgs"), { headers: bearer(token), cache: "no-store" });
  if (!response.ok) throw new WorkspaceLoadStatusError("Failed to load user organizations", response.status);
  const body = (await response.json()) as {
    orgs?: UserOrganization[];
    repairNeededOrganizations?: UserOrganization[];
  };
  return { orgs: body.orgs ?? [], repairNeededOrganizations: body.repairNeededOrganizations ?? [] };
}

export async function fetchOrgMembers(orgId: string, token: string): Promise<OrgMember[]> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), MEMBERS_TIMEOUT_MS);
  try {
    const response = await fetch(coreUrl("orgs", orgId, "members"), {
      headers: bearer(token),
      signal: controller.signal,
    });
    if (!response.ok)
      throw new WorkspaceLoadStatusError(`HTTP ${response.status}: ${response.statusText}`, response.status);
    const body = (await response.json()) as { members?: MemberRecord[] };
    return recordList(body?.members, toOrgMember);
  } finally {
    clearTimeout(timer);
  }
}

export async function fetchPendingInvitations(token: string): Promise<unknown[]> {
  const response = await fetch(coreUrl("invitations/pending"), { headers: bearer(token) });
  if (!response.ok) throw new WorkspaceLoadStatusError("Failed to load pending invitations", response.status);
  const body = (await response.json()) as { invitations?: unknown[] };
  return body.invitations ?? [];
}

export async function fetchCurrentUser(token: string): Promise<CurrentUser | null> {
  const response = await fetch(coreUrl("auth/me"), { headers: bearer(token) });
  if (!response.ok) throw new WorkspaceLoadStatusError("Failed to load current user", response.status);
  const body = (await response.json()) as { user?: UserRecord };
  return body?.user ? toCurrentUser(body.user) : null;
}

async function post(path: string, token: string, body: unknown, fallback: string): Promise<unknown> {
  const response = await fetch(coreUrl(path), {
    method: "POST",
    headers: { ...bearer(token), "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const payload = await readJson(response);
  if (!response.ok) throw new CoreOperationError(errorField(payload) ?? fallback, response.status);
  return payload;
}

export async function switchOrganization(token: string, orgId: string): Promise<SessionAnswer> {
  const answer = (await post(
    "auth/switch-org",
    token,
    { orgId },
    "Failed to switch workspace",
  )) as Partial<SessionAnswer>;
  if (!answer?.token) throw new CoreOperationError("Failed to switch workspace", null);
  return { token: answer.token, orgId: answer.orgId ?? orgId };
}

export async function leaveOrganization(token: string, orgId: string): Promise<SessionAnswer> {
  const answer = (await post(
    `orgs/${encodeURIComponent(orgId)}/leave`,
    token,
    undefined,
    "Failed to leave workspace",
  )) as Partial<SessionAnswer> | null;
  if (!answer?.token) throw new CoreOperationError("Failed to leave workspace", null);
  return { token: answer.token, orgId: answer.orgId ?? null };
}

export async function updateProfile(
  token: string,
  firstName: string,
  lastName: string,
): Promise<CurrentUser> {
  const response = await fetch(coreUrl("profile"), {
    method: "PUT",
    headers: { ...bearer(token), "Content-Type": "application/json" },
    body: JSON.stringify({ firstName, lastName }),
  });
  const payload = (await readJson(response)) as { user?: UserRecord } | null;
  if (!response.ok)
    throw new CoreOperationError(errorField(payload) ?? "Failed to update profile", response.status);
  if (!payload?.user) throw new CoreOperationError("Failed to update profile", response.status);
  return toCurrentUser(payload.user);
}

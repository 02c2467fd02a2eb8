// Core-service operations that more than one area runs: the workspace switch (sign-in, workspace
// selection, the workspace rail) and the member list (workspace screen, channel settings).
import { isQuorvelApiError, unansweredText } from "./request";
import { coreRequest } from "./services";

export interface SwitchedSession {
  token: string;
  orgId: string;
}

export const SWITCH_FAILED = "Failed to switch workspace";

const loadSwitchAnswerSchema = () => import("./switchAnswer").then((module) => module.switchAnswerSchema);

/**
 * Exchanges a token for one bound to another organization. A refused answer raises
 * `QuorvelApiError` with the body's `error` or `fallback`; a request that fails to go out and an
 * answer without `token` or `orgId` raise an error reading `fallback`.
 */
export async function switchOrganization(
  token: string,
  orgId: string,
  fallback: string = SWITCH_FAILED,
): Promise<SwitchedSession> {
  let answer: unknown;
  try {
    answer = await coreRequest.json("auth/switch-org", {
      method: "POST",
      token,
      body: { orgId },
      fallbackError: fallback,
    });
  } catch (error) {
    if (isQuorvelApiError(error)) throw error;
    throw new Error(unansweredText(error, fallback), { cause: error });
  }
  const parsed = (await loadSwitchAnswerSchema()).safeParse(answer);
  if (!parsed.success) throw new Error(fallback);
  return parsed.data;
}

const MEMBERS_TIMEOUT_MS = 15_000;

/**
 * The organization's members. A refused answer raises `QuorvelApiError` reading
 * "HTTP <status>: <status text>"; the request is aborted after 15 seconds.
 */
export async function fetchOrgMembers<Member>(orgId: string): Promise<Member[]> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), MEMBERS_TIMEOUT_MS);
  try {
    const body = await coreRequest.json<{ members?: Member[] } | null>(["orgs", orgId, "members"], {
      signal: controller.signal,
      failureText: (response) => `HTTP ${response.status}: ${response.statusText}`,
    });
    return body?.members ?? [];
  } finally {
    clearTimeout(timer);
  }
}

import { errorField, isQuorvelApiError, statusOf, unansweredText } from "@client/core/request";
import { z } from "@client/core/schema";
import { coreRequest } from "@client/core/services";

export const invitationReasonTexts: Record<string, string> = {
  expired: "This invitation has expired. Ask a workspace admin to send you a new invite.",
  not_found:
    "This invite link is invalid or no longer available. Check for a newer invite email or ask for a fresh invite.",
  missing_token:
    "This invite link is invalid or no longer available. Check for a newer invite email or ask for a fresh invite.",
  already_used:
    "This invitation was already used. Sign in if you already joined this workspace, or ask for a new invite if you still need access.",
  workspace_unavailable:
    "This workspace is not currently available. It may have been paused or deactivated. Ask a workspace admin for help or a new invite once it is available again.",
  inviter_unavailable:
    "This invitation is no longer valid because the original inviter is no longer part of this workspace. Ask another workspace admin to send you a new invite.",
  replaced_by_newer:
    "This invite link was replaced by a newer invite for the same workspace. Review the updated invite before continuing.",
  server_error: "We could not validate this invitation right now. Please try again in a moment.",
};

/** The text for an invitation reason; an absent reason counts as a server error, an unknown one has none. */
export function invitationReasonText(reason: string | undefined): string | undefined {
  const key = reason ?? "server_error";
  return Object.hasOwn(invitationReasonTexts, key) ? invitationReasonTexts[key] : undefined;
}

const invitationSchema = z.object({
  valid: z.boolean().catch(false),
  reason: z.string().optional().catch(undefined),
  organizationName: z.string().catch(""),
  organizationId: z.string().catch(""),
  inviterName: z.string().catch(""),
  email: z.string().catch(""),
  userExists: z.boolean().catch(false),
  alreadyMember: z.boolean().catch(false),
  replacedByNewerInvitation: z.boolean().catch(false),
  acceptedAt: z.number().optional().catch(undefined),
  replacementToken: z.string().optional().catch(undefined),
});

export type InvitationInfo = z.infer<typeof invitationSchema>;

export const INVITATION_CHECK_FAILED = "Failed to validate invitation. Please try again.";

/** Reads an invitation without authorisation; any failure rejects. */
export async function validateInvitation(inviteToken: string, signal?: AbortSignal): Promise<InvitationInfo> {
  const body = await coreRequest.json(["invitations/validate", inviteToken], {
    signal,
    token: null,
    failureText: () => INVITATION_CHECK_FAILED,
  });
  if (typeof body !== "object" || body === null) throw new Error(INVITATION_CHECK_FAILED);
  return invitationSchema.parse(body);
}

/** A date in the medium style of the user's locale, from seconds since the epoch. */
export function formatAcceptedDate(seconds: number): string {
  return new Intl.DateTimeFormat(undefined, { dateStyle: "medium" }).format(new Date(seconds * 1000));
}

export function hasReplacement(info: InvitationInfo): info is InvitationInfo & { replacementToken: string } {
  return info.replacedByNewerInvitation && typeof info.replacementToken === "string";
}

/** Reads an invitation as the signed-in user sees it; any failure rejects. */
export async function validateInvitationForUser(
  inviteToken: string,
  token: string,
  signal?: AbortSignal,
): Promise<InvitationInfo> {
  const body = await coreRequest.json(["invitations/validate", inviteToken, "current"], {
    signal,
    token,
    failureText: () => INVITATION_CHECK_FAILED,
  });
  if (typeof body !== "object" || body === null) throw new Error(INVITATION_CHECK_FAILED);
  return invitationSchema.parse(body);
}

export const ACCEPT_FAILED = "Failed to accept invitation";

export interface AcceptedInvitation {
  token: string;
  orgId: string | null;
}

/**
 * Accepts an invitation for the signed-in user and yields the session of its workspace. A refusal
 * raises `QuorvelApiError` with the body's `error` or "Failed to accept invitation" (a 401 keeps
 * its status for the caller's session handling); an answer without a token and a request that
 * fails to go out raise an error with the same texts.
 */
export async function acceptInvitation(inviteToken: string): Promise<AcceptedInvitation> {
  let answer: { token?: unknown; orgId?: unknown } | null;
  try {
    answer = await coreRequest.json("invitations/accept", {
      method: "POST",
      body: { token: inviteToken },
      fallbackError: ACCEPT_FAILED,
    });
  } catch (error) {
    if (isQuorvelApiError(error)) throw error;
    throw new Error(unansweredText(error, ACCEPT_FAILED), { cause: error });
  }
  if (typeof answer?.token !== "string" || !answer.token)
    throw new Error(errorField(answer) ?? ACCEPT_FAILED);
  return {
    token: answer.token,
    orgId: typeof answer.orgId === "string" && answer.orgId ? answer.orgId : null,
  };
}

/**
 * The number of invitations waiting for the signed-in user; 0 when the list cannot be read.
 * A refusal of the session (401) raises, for the caller's session handling.
 */
export async function pendingInvitationCount(token: string): Promise<number> {
  try {
    const answer = await coreRequest.json<{ invitations?: unknown } | null>("invitations/pending", { token });
    return Array.isArray(answer?.invitations) ? answer.invitations.length : 0;
  } catch (error) {
    if (statusOf(error) === 401) throw error;
    console.warn("[WorkspaceSelectScreen] Failed to load pending invitations:", error);
    return 0;
  }
}

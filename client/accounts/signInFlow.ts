import { navigateTo } from "@client/core/navigation";
import { storeSessionToken, storeUserId } from "@client/core/session";
import type { SignInAnswer } from "./api";
import type { InvitationInfo } from "./invitations";

/** An invitation as the sign-in screen holds it: `alreadyUsed` marks a used one kept for its details. */
export type SignInInvitation = InvitationInfo & { alreadyUsed: boolean };

/** Validation answer → what the screen keeps: used invitations of existing users stay, other invalid ones go. */
export function keptInvitation(info: InvitationInfo): SignInInvitation | null {
  if (info.valid) return { ...info, alreadyUsed: false };
  if (info.reason === "already_used" && info.userExists)
    return { ...info, alreadyUsed: true, alreadyMember: false };
  return null;
}

/** A settled invitation needs no acceptance: the user is in, or has used it. */
export function isSettled(inviteToken: string | undefined, invitation: SignInInvitation | null): boolean {
  return Boolean(
    inviteToken && invitation?.organizationId && (invitation.alreadyMember || invitation.alreadyUsed),
  );
}

export function signInHeadings(invitation: SignInInvitation | null): { title: string; subtitle: string } {
  if (invitation?.alreadyMember)
    return { title: "Sign in to continue", subtitle: "Switch to the invited workspace" };
  if (invitation?.alreadyUsed) {
    return { title: "Sign in to continue", subtitle: "Open the workspace with the invited account" };
  }
  if (invitation) return { title: "Sign in to accept", subtitle: "Log in to join the workspace" };
  return { title: "Welcome back", subtitle: "Continue where you left off" };
}

/** Stores the new session and leaves for the workspace or for workspace selection. */
export async function completeSignIn(answer: SignInAnswer): Promise<void> {
  storeSessionToken(answer.token, answer.orgId);
  storeUserId(answer.userId);
  if (answer.orgId) await navigateTo({ to: "/", search: {} });
  else await navigateTo({ to: "/select-workspace", replace: true });
}

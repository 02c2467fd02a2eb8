import { checkAccess } from "./access";
import type { NavigationTarget, SearchValues } from "./navigation";
import { coreRequest } from "./services";
import { clearLocalSession, hasSession, needsWorkspaceSelection } from "./session";

// Each guard yields where to go instead, or null to render the route's screen.
export type GuardResult = NavigationTarget | null;

const go = (to: string, search: SearchValues = {}): NavigationTarget => ({ to, search, replace: true });

/** Where a visitor without a session goes with an invitation link. */
export async function invitationPreCheck(
  inviteToken: string,
  flow: string | undefined,
): Promise<NavigationTarget> {
  try {
    const body = await coreRequest.json<Record<string, unknown>>(["invitations/validate", inviteToken], {
      token: null,
    });
    const known =
      body.valid === true || body.replacedByNewerInvitation === true || body.reason === "already_used";
    if (body.userExists === true && known) {
      const email = typeof body.email === "string" ? body.email : undefined;
      return go("/login", { inviteToken, email });
    }
  } catch {
    // A failed check is treated like an invitee without an account.
  }
  return go("/signup", { inviteToken, flow });
}

export async function guardWorkspace(search: { inviteToken?: string; flow?: string }): Promise<GuardResult> {
  if (!hasSession()) {
    return search.inviteToken ? invitationPreCheck(search.inviteToken, search.flow) : go("/login");
  }
  if (!search.inviteToken && needsWorkspaceSelection()) return go("/select-workspace");
  const access = await checkAccess();
  if (access.sessionInvalid) {
    clearLocalSession();
    return go("/login", { inviteToken: search.inviteToken });
  }
  if (access.requiresPlanSelection) return go("/select-plan");
  return null;
}

/** Signed-out screens send a signed-in user on. */
function signedOutOnly(onward: NavigationTarget): GuardResult {
  if (!hasSession()) return null;
  return needsWorkspaceSelection() ? go("/select-workspace") : onward;
}

export function guardSignUp(search: { inviteToken?: string; flow?: string }): GuardResult {
  return signedOutOnly(go("/", { inviteToken: search.inviteToken, flow: search.flow }));
}

export function guardSignIn(search: { inviteToken?: string }): GuardResult {
  return signedOutOnly(go("/", { inviteToken: search.inviteToken }));
}

export function guardPasswordRecovery(): GuardResult {
  return signedOutOnly(go("/"));
}

/** Screens for a session that has no workspace yet. */
export function guardWithoutWorkspace(): GuardResult {
  if (!hasSession()) return go("/login");
  return needsWorkspaceSelection() ? null : go("/");
}

export function guardPaymentVerification(): GuardResult {
  if (!hasSession()) return go("/login");
  return needsWorkspaceSelection() ? go("/select-workspace") : null;
}

export async function guardPlanSelection(): Promise<GuardResult> {
  const early = guardPaymentVerification();
  if (early) return early;
  const access = await checkAccess({ forceRefresh: true });
  if (access.sessionInvalid) {
    clearLocalSession();
    return go("/login");
  }
  if (!access.unavailable && !access.allowed && !access.requiresPlanSelection) return go("/");
  return null;
}

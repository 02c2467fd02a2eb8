import { checkAccess } from "./access";
import { type NavigationTarget, navigateTo } from "./navigation";
import { coreRequest } from "./services";
import {
  clearLocalSession,
  clearStoredDrafts,
  clearStoredOutboxes,
  emojiPrefsKey,
  knownNamesKey,
  sessionToken,
  setSessionEndNotice,
  storageKeys,
  storeSessionToken,
} from "./session";

type SessionEndListener = () => void;

const sessionEndListeners = new Set<SessionEndListener>();

/**
 * Registers what must be dropped when a session ends (the workspace screen's state, the
 * realtime connection). Returns the function that removes the listener again.
 */
export function onSessionEnd(listener: SessionEndListener): () => void {
  sessionEndListeners.add(listener);
  return () => sessionEndListeners.delete(listener);
}

function endSessionState(): void {
  for (const listener of [...sessionEndListeners]) {
    try {
      listener();
    } catch (error) {
      console.error("[MainApp] Session end listener failed:", error);
    }
  }
}

export interface SignOutOptions {
  inviteToken?: string;
  redirectTo?: "accept_invite_signup";
}

export async function signOut(options: SignOutOptions = {}): Promise<void> {
  const token = sessionToken();
  if (token) {
    try {
      // keepalive lets the request finish even when the page goes away first.
      await coreRequest.noContent("auth/logout", { method: "POST", token, keepalive: true });
    } catch (error) {
      console.warn("[MainApp] Logout request failed, clearing local session anyway:", error);
    }
  }
  const userId = localStorage.getItem(storageKeys.userId);
  setSessionEndNotice(null);
  endSessionState();
  // Signing out is the one end of a session that drops what was written but never sent (the
  // queued messages and the drafts), and the names of the people met; a session that merely
  // expired keeps them for the next sign-in.
  if (userId) {
    clearStoredOutboxes(userId);
    clearStoredDrafts(userId);
    localStorage.removeItem(emojiPrefsKey(userId));
    localStorage.removeItem(knownNamesKey(userId));
  }
  clearLocalSession();
  const inviteToken = options.inviteToken?.trim() ? options.inviteToken : undefined;
  if (options.redirectTo === "accept_invite_signup" && inviteToken) {
    await navigateTo({ to: "/signup", search: { inviteToken, flow: "acceptInvite" }, replace: true });
  } else {
    await navigateTo({ to: "/login", search: { inviteToken } });
  }
}

/** Why the services refused a session: it ended (expired, revoked) or its password changed. */
export type SessionEndReason = "ended" | "passwordChanged";

export const SESSION_END_TEXT: Record<SessionEndReason, string> = {
  ended: "Your session has ended. Please sign in again.",
  passwordChanged: "Your password was changed. Please sign in with your new password.",
};

// The text the services give (a 401's `error`, the close reason of the socket's 4001) when a
// session ended because the user's password was changed or reset elsewhere.
const PASSWORD_CHANGED = "Password changed";

/** The reason a refusal's text gives. */
export function sessionEndReasonOf(text: unknown): SessionEndReason {
  return text === PASSWORD_CHANGED ? "passwordChanged" : "ended";
}

/**
 * Ends a session the services refused: no logout request, straight back to sign-in, which says
 * why. Only a session still held ends: ten requests refused at once, and the socket's close
 * beside them, end it once. The unsent messages stay stored for the next sign-in.
 */
export async function handleSessionInvalid(
  inviteToken?: string,
  reason: SessionEndReason = "ended",
): Promise<void> {
  if (sessionToken() === null) return;
  endSessionState();
  clearLocalSession();
  setSessionEndNotice(SESSION_END_TEXT[reason]);
  await navigateTo({ to: "/login", search: { inviteToken }, replace: true });
}

export type PostAuthDestination = "no-org" | "billing" | "workspace";

export async function postAuthDestination(orgId: string | null | undefined): Promise<PostAuthDestination> {
  if (!orgId) return "no-org";
  const access = await checkAccess({ forceRefresh: true });
  return access.requiresPlanSelection ? "billing" : "workspace";
}

export function destinationTarget(destination: PostAuthDestination): NavigationTarget {
  switch (destination) {
    case "no-org":
      return { to: "/onboarding/no-org", replace: true };
    case "billing":
      return { to: "/select-plan", replace: true };
    case "workspace":
      return { to: "/", search: {}, replace: true };
  }
}

/** After a new token arrives (switch, accepted invitation, new workspace): store it and route on. */
export async function applySessionTransition(token: string, orgId: string | null | undefined): Promise<void> {
  storeSessionToken(token, orgId);
  await navigateTo(destinationTarget(await postAuthDestination(orgId)));
}

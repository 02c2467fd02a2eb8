// The one way a session the services refused ends: every 401 of every request that carried the
// session's token, and the socket closed with 4001, run the session-invalid handler. It runs
// once per session: the first refusal ends the session, and later ones (ten requests refused
// at once, the socket beside them, a late answer of an earlier session) find it no longer held.
import { errorField, onUnauthorized } from "@client/core/request";
import { sessionToken } from "@client/core/session";
import { handleSessionInvalid, type SessionEndReason, sessionEndReasonOf } from "@client/core/sessionFlow";

let inviteTokenOf: () => string | undefined = () => undefined;

/** A refusal of `token` for `reason`: ends the session when it is the one held. */
export function sessionRefused(token: string | null, reason: SessionEndReason): void {
  // A request without a token (signing in) or with another session's is not this session's end.
  if (!token || token !== sessionToken()) return;
  void handleSessionInvalid(inviteTokenOf(), reason);
}

/**
 * Starts listening for refused sessions; `inviteToken` reads the address's invitation, which
 * the sign-in screen keeps. Returns the function that stops listening.
 */
export function watchSessionEnd(inviteToken: () => string | undefined): () => void {
  inviteTokenOf = inviteToken;
  const stop = onUnauthorized(({ token, payload }) =>
    sessionRefused(token, sessionEndReasonOf(errorField(payload))),
  );
  return () => {
    stop();
    inviteTokenOf = () => undefined;
  };
}

// The cache's owner follows the session: every end of a session deletes what the cache keeps
// of its user. Small on purpose, since the first screen's script carries it.
import { workspaceCache } from "@client/cache";
import { decodeTokenClaims, storageKeys, tokenOrgId, tokenUserId } from "@client/core/session";
import { onSessionEnd } from "@client/core/sessionFlow";

/** The user whose session is held: the stored user, else the token's. */
function sessionUserId(): string | null {
  const stored = localStorage.getItem(storageKeys.userId);
  if (stored) return stored;
  const token = localStorage.getItem(storageKeys.token);
  const claims = token ? decodeTokenClaims(token) : null;
  return (claims && tokenUserId(claims)) || null;
}

/**
 * Every end of a session (signing out, a 401, a refused socket) deletes what the cache keeps
 * of its user, before the session's own records go. Returns the function that stops it.
 */
export function watchCacheOwner(): () => void {
  return onSessionEnd(() => {
    const userId = sessionUserId();
    if (userId) void workspaceCache().forgetUser(userId);
  });
}

/**
 * Starts reading the stored session's workspace from the cache as the client starts, beside
 * the download of the workspace screen, so that the screen finds it read.
 */
export function prefetchCachedWorkspace(): void {
  const token = localStorage.getItem(storageKeys.token);
  const userId = sessionUserId();
  const orgId = token ? tokenOrgId(token) : null;
  if (token && userId && orgId) workspaceCache().prefetch({ userId, orgId });
}

import { useStore } from "@client/core/useStore";
import { useEffect } from "react";
import type { UserCache, UserRecord } from "./userCache";

/** The cached record of a user, fetched once per session; undefined until known (or when the lookup fails). */
export function useUser(
  userId: string | null | undefined,
  token: string | null,
  cache: UserCache,
): UserRecord | undefined {
  const user = useStore(cache, (users) => (userId ? users.get(userId) : undefined));
  useEffect(() => {
    if (!userId || !token || cache.isCurrent(userId)) return;
    // A failure is logged by the cache; the short id stands in for the name.
    cache.lookup(userId, token).catch(() => {});
  }, [userId, token, cache]);
  return user;
}

import { errorText } from "@client/core/request";
import type { OrgMember, PresenceState } from "@client/shared/records";
import { useCallback, useEffect, useRef, useState } from "react";
import type { ChannelAdminChatApi, SubscribeNames, SubscribePresence } from "./channelAdminApi";
import { applyPresence, presenceEntries, withUnknownPresence } from "./channelInfo";

export interface ChannelMembersOptions {
  open: boolean;
  channelId: string;
  token: string | null;
  api: ChannelAdminChatApi;
  subscribePresence: SubscribePresence;
  /** New names heard live. */
  subscribeNames?: SubscribeNames;
}

/**
 * The channel's members with live presence, loaded while the panel is open. The panel's one
 * error text lives here because every member load clears it.
 */
export function useChannelMembers({
  open,
  channelId,
  token,
  api,
  subscribePresence,
  subscribeNames,
}: ChannelMembersOptions) {
  const [members, setMembers] = useState<OrgMember[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState("");
  const [reloads, setReloads] = useState(0);
  const request = useRef(0);
  const loadedChannel = useRef<string | null>(null);
  // Presence from batches that arrive while a load runs; the query answer is older than they are.
  const live = useRef(new Map<string, PresenceState>());

  useEffect(() => {
    void reloads;
    if (!open || !token) return;
    const mine = ++request.current;
    const current = () => mine === request.current;
    live.current = new Map();
    if (loadedChannel.current !== channelId) setMembers([]);
    loadedChannel.current = channelId;
    setLoading(true);
    setError("");
    void (async () => {
      try {
        const answer = await api.listChannelMembers({ channelId });
        if (!current()) return;
        const listed = withUnknownPresence(answer?.members ?? []);
        setMembers(applyPresence(listed, live.current));
        if (listed.length === 0) return;
        const presence = await api.queryPresence({ userIds: listed.map((member) => member.id) });
        if (!current()) return;
        setMembers(applyPresence(listed, new Map([...presenceEntries(presence?.users), ...live.current])));
      } catch (failure) {
        if (current()) setError(errorText(failure, "Failed to load members"));
      } finally {
        if (current()) setLoading(false);
      }
    })();
    return () => {
      // A later load, or closing the panel, makes this load's answers stale.
      request.current++;
    };
  }, [open, token, channelId, api, reloads]);

  useEffect(() => {
    if (!open) return;
    return subscribePresence((users) => {
      const entries = presenceEntries(users);
      for (const [userId, presence] of entries) live.current.set(userId, presence);
      setMembers((current) => applyPresence(current, entries));
    });
  }, [open, subscribePresence]);

  useEffect(() => {
    if (!open || !subscribeNames) return;
    return subscribeNames((_orgId, change) =>
      setMembers((current) =>
        current.some((member) => member.id === change.id)
          ? current.map((member) =>
              member.id === change.id
                ? { ...member, firstName: change.firstName, lastName: change.lastName }
                : member,
            )
          : current,
      ),
    );
  }, [open, subscribeNames]);

  const reload = useCallback(() => setReloads((count) => count + 1), []);
  return { members, loading, error, setError, reload };
}

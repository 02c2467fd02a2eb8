// One thread's replies for the panel: the cached list at once, a fetch when it is missing or
// stale, and the optimistic send steps.
import { constantStore } from "@client/core/store";
import { useStore } from "@client/core/useStore";
import { recordList, type ThreadReply, type ThreadReplyRecord, toThreadReply } from "@client/shared/records";
import { useCallback, useEffect, useMemo, useState } from "react";
import { type ThreadServices, useThreadServices } from "./services";
import { confirmReply, markFailed, markSending, threadKey } from "./threadReplies";

export interface ThreadReplyListState {
  threads: ThreadReply[];
  loading: boolean;
  error: string | null;
  addOptimisticThread: (reply: ThreadReply) => void;
  confirmThreadReply: (tempId: string, record: ThreadReplyRecord) => void;
  markThreadReplyAsFailed: (id: string, error: string) => void;
  setThreadReplySending: (id: string) => void;
}

const NO_THREAD = constantStore<ThreadReply[]>([]);

export function useThreadReplyList(
  channelId: string | null,
  parentMessageId: string | null,
  token: string | null,
  given?: ThreadServices,
): ThreadReplyListState {
  // Realtime events reach the cache itself (`ThreadCache.follow`); the list follows the cache.
  const { api, cache } = useThreadServices(given);
  const key = channelId && parentMessageId && token ? threadKey(channelId, parentMessageId) : null;

  const threads = useStore(key ? cache.replies(key) : NO_THREAD);
  // After a gap in the channel's frames the open list is read again, not only at its next opening.
  const generation = useStore(cache.staleness);

  // Loading and error belong to one opening; a later opening starts its own.
  const [status, setStatus] = useState<{ key: string | null; loading: boolean; error: string | null }>({
    key: null,
    loading: false,
    error: null,
  });

  // biome-ignore lint/correctness/useExhaustiveDependencies: a gap in the frames (generation) is a reason to read again
  useEffect(() => {
    if (!key || !channelId || !parentMessageId || !token) {
      setStatus({ key, loading: false, error: null });
      return;
    }
    if (cache.isFresh(key)) {
      setStatus({ key, loading: false, error: null });
      return;
    }
    setStatus({ key, loading: cache.get(key) === undefined, error: null });
    let current = true;
    api.fetchThreads({ channelId, parentMessageId }).then(
      (answer) => {
        if (!current) return;
        const fetched = recordList(answer?.threads, toThreadReply);
        console.log(`[useThreads] Loaded ${fetched.length} threads`);
        // Replies still on their way are not the service's yet; they stay after its list.
        cache.loaded(key, fetched);
        setStatus({ key, loading: false, error: null });
      },
      (error: unknown) => {
        if (!current) return;
        console.error("[useThreads] Error fetching threads:", error);
        setStatus({ key, loading: false, error: error instanceof Error ? error.message : String(error) });
      },
    );
    return () => {
      current = false;
    };
  }, [api, cache, key, channelId, parentMessageId, token, generation]);

  const change = useCallback(
    (apply: (list: ThreadReply[]) => ThreadReply[]) => {
      if (key) cache.update(key, apply);
    },
    [cache, key],
  );

  const operations = useMemo(
    () => ({
      addOptimisticThread: (reply: ThreadReply) => change((list) => [...list, reply]),
      confirmThreadReply: (tempId: string, record: ThreadReplyRecord) =>
        change((list) => confirmReply(list, tempId, record)),
      markThreadReplyAsFailed: (id: string, error: string) => change((list) => markFailed(list, id, error)),
      setThreadReplySending: (id: string) => change((list) => markSending(list, id)),
    }),
    [change],
  );

  const mine = status.key === key;
  return {
    threads,
    loading: mine ? status.loading : key !== null && cache.get(key) === undefined,
    error: mine ? status.error : null,
    ...operations,
  };
}

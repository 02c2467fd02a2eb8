// A thread reply on its way goes through the session's send queue like a channel send: it is
// stored under its client id until the service has it, so neither an outage nor a reload loses
// it. While the connection or the service is down the reply stays "sending" and goes out by
// itself, whether or not its thread is still open; a reply the service refused waits for "Retry".
import type { ReplySend, ReplyTarget, SendQueue } from "../sendQueue";
import { localReplyIdOf } from "../sendQueue";
import { confirmReply, markFailed, type ThreadCache, threadKey } from "./threadReplies";

export type { ReplySend } from "../sendQueue";

/** What the thread panel calls to send a reply and to retry a refused one. */
export type ReplyDeliveries = Pick<SendQueue, "enqueueReply" | "retryReply">;

/**
 * The queue's replies in the session's thread lists. A thread not loaded yet is left alone:
 * a list made here would count as fresh and never be fetched; its loading shows the reply.
 */
export function threadReplyTarget(cache: ThreadCache, send: ReplySend): ReplyTarget {
  const listed = (channelId: string, parentMessageId: string | undefined) => {
    const key = threadKey(channelId, parentMessageId ?? "");
    return cache.get(key) ? key : null;
  };
  return {
    send,
    confirmed(entry, record) {
      const key = listed(entry.channelId, entry.parentMessageId);
      if (key) cache.update(key, (list) => confirmReply(list, localReplyIdOf(entry.clientMessageId), record));
    },
    refused(entry, error) {
      const key = listed(entry.channelId, entry.parentMessageId);
      if (key) cache.update(key, (list) => markFailed(list, localReplyIdOf(entry.clientMessageId), error));
    },
    gathered(reply, entry) {
      const key = listed(entry.channelId, entry.parentMessageId);
      if (key && !cache.get(key)?.replies.some((shown) => shown.id === reply.id))
        cache.update(key, (list) => [...list, reply]);
    },
  };
}

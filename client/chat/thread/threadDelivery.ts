// A thread reply on its way: sent under its client id until the service has it. While the
// connection or the service is down the reply stays "sending" and goes out again by itself,
// whether or not its thread is still open; a reply the service refused waits for "Retry".
import { errorText } from "@client/core/request";
import type { ThreadReply, ThreadReplyRecord } from "@client/shared/records";
import { isOutage, RETRY_BASE_MS, RETRY_MAX_MS } from "../sendQueue";
import { clientIdOf, confirmReply, markFailed, type ThreadCache, threadKey } from "./threadReplies";

export type ReplySend = (
  channelId: string,
  parentMessageId: string,
  text: string,
  attachmentIds: string[] | undefined,
  clientMessageId: string | undefined,
) => Promise<ThreadReplyRecord>;

/** The session's thread replies on their way, sent through `send` and settled in `cache`. */
export class ThreadDeliveries {
  // Replies waiting out an outage; the connection coming back wakes them all at once.
  readonly #waiting = new Set<() => void>();

  constructor(
    private readonly cache: ThreadCache,
    private readonly send: ReplySend,
  ) {}

  /** The connection is back (socket authenticated, the system online): waiting replies go now. */
  resume(): void {
    for (const wake of [...this.#waiting]) wake();
  }

  /** Sends the reply shown in the thread's cached list and settles it there. */
  async deliver(channelId: string, reply: ThreadReply): Promise<void> {
    const { cache } = this;
    const key = threadKey(channelId, reply.parentMessageId);
    const attachmentIds =
      reply._attachmentIds && reply._attachmentIds.length > 0 ? reply._attachmentIds : undefined;
    for (let failures = 0; ; failures++) {
      try {
        const record = await this.send(
          channelId,
          reply.parentMessageId,
          reply.text,
          attachmentIds,
          clientIdOf(reply.id),
        );
        cache.update(key, (list) => confirmReply(list, reply.id, record));
        return;
      } catch (error) {
        if (!isOutage(error)) {
          console.error("Failed to send thread reply:", error);
          cache.update(key, (list) =>
            markFailed(list, reply.id, errorText(error, "Failed to send thread reply")),
          );
          return;
        }
        // A reply no longer listed (the thread was deleted, the session ended) is not sent.
        if (!cache.get(key)?.replies.some((entry) => entry.id === reply.id)) return;
        console.warn("[ThreadReply] Service unreachable, the reply waits:", error);
        await this.#pause(Math.min(RETRY_BASE_MS * 2 ** failures, RETRY_MAX_MS));
      }
    }
  }

  #pause(ms: number): Promise<void> {
    return new Promise((resolve) => {
      const wake = () => {
        this.#waiting.delete(wake);
        clearTimeout(handle);
        resolve();
      };
      const handle = setTimeout(wake, ms);
      this.#waiting.add(wake);
    });
  }
}

import type { ChannelStore } from "./channelStore";
import { type SendOperation, SendQueue, type SendQueueDeps } from "./sendQueue";

/** What the send path needs of the channel composer. */
export interface ComposerHandle {
  getText(): string;
  clear(): void;
}

export interface MessageSenderDeps {
  store: ChannelStore;
  /** The send queue of the session; without one, a queue of its own over `sendMessage`. */
  queue?: SendQueue;
  /** The stored-token send operation of the chat API (carrying the client's id of the send). */
  sendMessage?: SendOperation;
  /** The composer of the channel a send goes to; a screen may bind one later instead. */
  composer?: (channelId: string) => ComposerHandle | null;
  newId?: () => string;
  now?: () => number;
  timers?: SendQueueDeps["timers"];
}

/**
 * The channel composer's send and retry. Every send goes through the send queue: its entry
 * shows at once and is confirmed, waits as sending while the service is unreachable, or is
 * marked failed when the service refused it.
 */
export function createMessageSender(deps: MessageSenderDeps) {
  const { store } = deps;
  const queue =
    deps.queue ??
    new SendQueue({
      store,
      send: deps.sendMessage ?? (() => Promise.reject(new Error("No send operation"))),
      newId: deps.newId,
      now: deps.now,
      timers: deps.timers,
    });
  let bound: ((channelId: string) => ComposerHandle | null) | null = null;

  async function handleSendMessage(
    event?: { preventDefault?: () => void } | null,
    attachmentIds?: string[],
    text?: string,
  ): Promise<void> {
    event?.preventDefault?.();
    const { channelId, currentUserId } = store.getSnapshot();
    if (!channelId || !currentUserId) return;
    const composer = (deps.composer ?? bound)?.(channelId) ?? null;
    const raw = text ?? composer?.getText() ?? "";
    const attachments = attachmentIds && attachmentIds.length > 0 ? attachmentIds : undefined;
    if (raw.trim() === "" && !attachments) return;
    const trimmed = raw.trim();
    composer?.clear();
    await queue.enqueue(channelId, trimmed, attachments);
  }

  async function handleRetryMessage(messageId: string): Promise<void> {
    const { channelId, messages } = store.getSnapshot();
    if (!channelId || !messages.get(messageId)?._failed) return;
    await queue.retry(messageId);
  }

  /** The composers the screen shows from now on, by channel; returns the unbinding. */
  function bindComposer(composer: (channelId: string) => ComposerHandle | null): () => void {
    bound = composer;
    return () => {
      if (bound === composer) bound = null;
    };
  }

  return { handleSendMessage, handleRetryMessage, bindComposer, queue };
}

export type MessageSender = ReturnType<typeof createMessageSender>;

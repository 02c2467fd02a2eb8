import { type ChannelStore, TEMP_ID_PREFIX } from "./channelStore";
import { toMessage } from "./normalize";
import type { ChatMessage, MessageRecord } from "./types";

/** What the send path needs of the channel composer. */
export interface ComposerHandle {
  getText(): string;
  clear(): void;
}

export interface MessageSenderDeps {
  store: ChannelStore;
  /** The stored-token send operation of the chat API. */
  sendMessage: (channelId: string, text: string, attachmentIds?: string[]) => Promise<MessageRecord>;
  composer?: () => ComposerHandle | null;
  newId?: () => string;
  now?: () => number;
}

function failureText(error: unknown): string | undefined {
  return error instanceof Error && error.message ? error.message : undefined;
}

/** The channel composer's send and retry: an entry shows at once and is confirmed, or marked failed. */
export function createMessageSender(deps: MessageSenderDeps) {
  const { store } = deps;
  const newId = deps.newId ?? (() => crypto.randomUUID());
  const now = deps.now ?? Date.now;

  const localEntry = (text: string, userId: string, extra: Partial<ChatMessage>): ChatMessage => ({
    id: `${TEMP_ID_PREFIX}${newId()}`,
    text,
    userId,
    timestamp: now(),
    edited: false,
    deleted: false,
    attachments: [],
    reactions: [],
    threadCount: 0,
    threadParticipantIds: [],
    isBot: false,
    botName: null,
    botAvatarUrl: null,
    ...extra,
  });

  async function handleSendMessage(
    event?: { preventDefault?: () => void } | null,
    attachmentIds?: string[],
    text?: string,
  ): Promise<void> {
    event?.preventDefault?.();
    const { channelId, currentUserId } = store.getSnapshot();
    const composer = deps.composer?.() ?? null;
    const raw = text ?? composer?.getText() ?? "";
    const attachments = attachmentIds && attachmentIds.length > 0 ? attachmentIds : undefined;
    if (!channelId || !currentUserId || (raw.trim() === "" && !attachments)) return;
    const trimmed = raw.trim();
    composer?.clear();

    // Files have no local preview here: a send with attachments shows once the service has it.
    const optimistic = attachments ? null : localEntry(trimmed, currentUserId, { _optimistic: true });
    if (optimistic) store.addMessage(channelId, optimistic);

    try {
      const confirmed = toMessage(await deps.sendMessage(channelId, trimmed, attachments), currentUserId);
      if (optimistic) store.confirmOptimisticMessage(channelId, optimistic.id, confirmed);
      else store.addMessageUnlessPresent(channelId, confirmed);
    } catch (error) {
      console.error("[handleSendMessage] Failed to send message:", error);
      const reason = failureText(error) ?? "Unknown error";
      if (optimistic) {
        store.markMessageAsFailed(channelId, optimistic.id, reason);
      } else {
        // Keep what the user wrote and the uploaded files, so that a retry sends them again.
        const failed = localEntry(trimmed, currentUserId, {
          _failed: true,
          _error: reason,
          _attachmentIds: attachments,
        });
        store.addMessageUnlessPresent(channelId, failed);
      }
    }
  }

  async function handleRetryMessage(messageId: string): Promise<void> {
    const { channelId, currentUserId, messages } = store.getSnapshot();
    const entry = messages.get(messageId);
    if (!channelId || !entry?._failed) return;
    store.updateMessage(channelId, messageId, { _optimistic: true, _failed: false, _error: undefined });
    try {
      const record = await deps.sendMessage(channelId, entry.text, entry._attachmentIds);
      store.confirmOptimisticMessage(channelId, messageId, toMessage(record, currentUserId));
    } catch (error) {
      console.error("[handleRetryMessage] Retry failed:", error);
      store.markMessageAsFailed(channelId, messageId, failureText(error) ?? "Failed to send message");
    }
  }

  return { handleSendMessage, handleRetryMessage };
}

export type MessageSender = ReturnType<typeof createMessageSender>;

// A message record for the view's tests: every field a plain message of "u1" has, then the given ones.
import type { ChatMessage } from "@client/shared/records";

export function chatMessage(id: string, fields: Partial<ChatMessage> = {}): ChatMessage {
  return {
    id,
    text: `<p>${id}</p>`,
    userId: "u1",
    timestamp: Date.UTC(2026, 11, 20, 12),
    edited: false,
    deleted: false,
    attachments: [],
    reactions: [],
    threadCount: 0,
    threadParticipantIds: [],
    isBot: false,
    botName: null,
    botAvatarUrl: null,
    ...fields,
  };
}

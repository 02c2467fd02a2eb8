// The block action of poll messages: the vote, with the tallies written back from the answer.

import type { ChatMessage, PollData } from "@client/shared/records";
import type { ChatApi } from "../api";
import type { ChannelStore } from "../channelStore";

export interface VoteTarget {
  api: Pick<ChatApi, "votePoll">;
  store: Pick<ChannelStore, "updateMessage">;
  token: string | null;
  channelId: string;
  messageId: string;
}

/** Sends the vote; rejects (after logging) when it fails, so the button never shows success. */
export async function votePoll(target: VoteTarget, actionId: string, value: string): Promise<void> {
  try {
    if (!target.token) throw new Error("Your session expired. Please sign in again.");
    const answer = await target.api.votePoll({
      messageId: target.messageId,
      actionId,
      value,
    });
    const patch: Partial<ChatMessage> = {};
    if (answer && answer.blocks !== undefined) patch.blocks = structuredClone(answer.blocks);
    if (answer && answer.pollData !== undefined)
      patch.pollData = structuredClone(answer.pollData) as PollData;
    if (Object.keys(patch).length > 0) target.store.updateMessage(target.channelId, target.messageId, patch);
  } catch (error) {
    console.error("Failed to handle block action:", error);
    throw error;
  }
}

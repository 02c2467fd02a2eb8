import { applyLocalReaction, type ReactionOp } from "@client/shared/records";
import { useCallback, useEffect, useRef, useState } from "react";
import { useMessageActions } from "./messageActions";
import { usePaneServices } from "./services";

/** A chip or quick button toggles; the picker always adds. */
export type ReactionSource = "toggle" | "picker";

const POP_MS: Record<ReactionSource, number> = { toggle: 400, picker: 300 };

/**
 * Reacting to one message: the new list shows at once, the service is told, and the kept copy
 * comes back when it refuses. The service's own list arrives later by the realtime event.
 */
export function useReactionToggle(messageId: string) {
  const { store, api } = usePaneServices();
  const { channelId, currentUserId } = useMessageActions();
  const [popping, setPopping] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const react = useCallback(
    (emoji: string, source: ReactionSource) => {
      if (!currentUserId) return;
      const kept = store.getSnapshot().messages.get(messageId)?.reactions ?? [];
      const current = kept.find((reaction) => reaction.emoji === emoji);
      const mine = current ? current.hasCurrentUser || current.userIds.includes(currentUserId) : false;
      const op: ReactionOp = source === "picker" || !mine ? "add" : "remove";
      store.updateMessage(channelId, messageId, {
        reactions: applyLocalReaction(kept, emoji, op, currentUserId),
      });
      setPopping(emoji);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setPopping(null), POP_MS[source]);
      api.withStoredToken.toggleReaction(channelId, messageId, emoji, op).catch((error: unknown) => {
        console.error(source === "picker" ? "Failed to add reaction:" : "Failed to toggle reaction:", error);
        store.updateMessage(channelId, messageId, { reactions: kept });
      });
    },
    [store, api, channelId, currentUserId, messageId],
  );

  return { react, popping };
}

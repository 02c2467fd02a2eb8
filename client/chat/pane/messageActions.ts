import { createContext, useContext } from "react";
import { HoverState } from "./hoverState";

/**
 * What every message of the open channel shares. The value changes only with the channel,
 * token or user, so that a change elsewhere in the pane does not redraw every message.
 */
export interface MessageActions {
  channelId: string;
  token: string | null;
  currentUserId: string | null;
  hover: HoverState;
  openThread: (messageId: string, messageText: string) => void;
  retry: (messageId: string) => void;
  togglePin: (messageId: string) => void;
  toggleBookmark: (messageId: string) => void;
  openProfile: (userId: string) => void;
}

const noop = () => {};

export const MessageActionsContext = createContext<MessageActions>({
  channelId: "",
  token: null,
  currentUserId: null,
  hover: new HoverState(),
  openThread: noop,
  retry: noop,
  togglePin: noop,
  toggleBookmark: noop,
  openProfile: noop,
});

export function useMessageActions(): MessageActions {
  return useContext(MessageActionsContext);
}

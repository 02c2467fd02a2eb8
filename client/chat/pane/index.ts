// The channel pane and the pieces other areas reuse.
export { AssistantChatArea, QUICK_PROMPTS } from "./AssistantChatArea";
export type { PaneChannel, PaneMember } from "./ChannelHeader";
export {
  type ChannelDetailsSlotProps,
  ChatArea,
  type ChatAreaProps,
  type ComposerSlotProps,
  type SendMessageEvent,
} from "./ChatArea";
export type { PaneCallController } from "./callSlot";
export { MessageHtml } from "./MessageParts";
export { type PaneApi, type PaneServices, PaneServicesProvider } from "./services";
export { useChannelBookmarks } from "./useBookmarks";
export { usePins } from "./usePins";

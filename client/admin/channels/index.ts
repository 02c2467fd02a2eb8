export { ChannelInfoPanel, type ChannelInfoPanelProps } from "./ChannelInfoPanel";
export { CreateChannelDialog, type CreateChannelDialogProps } from "./CreateChannelDialog";
export type { SubscribePresence } from "./channelAdminApi";
export type { InfoChannel } from "./channelInfo";

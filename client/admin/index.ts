// The administration area's public surface: the dialogs and panels the workspace screen opens.
export {
  ChannelInfoPanel,
  type ChannelInfoPanelProps,
  CreateChannelDialog,
  type CreateChannelDialogProps,
  type InfoChannel,
  type SubscribePresence,
} from "./channels";
export { OrgSettingsDialog, type OrgSettingsDialogProps, type OrgSettingsTab } from "./org";
export { ProfilePanel, type ProfilePanelProps } from "./profile";

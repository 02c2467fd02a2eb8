export { OrgSettingsDialog, type OrgSettingsDialogProps, type OrgSettingsTab } from "./OrgSettingsDialog";
export { orgRequest } from "./orgRequest";

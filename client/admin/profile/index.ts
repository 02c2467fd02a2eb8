export { ChangePasswordCard } from "./ChangePasswordCard";
export { ProfilePanel, type ProfilePanelProps, type ProfileUser } from "./ProfilePanel";

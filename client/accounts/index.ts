// The accounts area's public surface: the screens of its routes and the workspace dialog.

export {
  type CreatedWorkspace,
  CreateWorkspaceDialog,
  type CreateWorkspaceDialogProps,
} from "./CreateWorkspaceDialog";
export { decideInvitation, type InvitationPromptModel, joinPrompt } from "./invitationPrompt";
export {
  ACCEPT_FAILED,
  acceptInvitation,
  type InvitationInfo,
  validateInvitationForUser,
} from "./invitations";
export { NoOrganizationPage, NoOrganizationScreen } from "./NoOrganizationScreen";
export { PasswordRecoveryScreen } from "./PasswordRecoveryScreen";
export { PaymentVerificationScreen } from "./PaymentVerificationScreen";
export { PlanSelectScreen } from "./PlanSelectScreen";
export { RequestAccessDialog } from "./RequestAccessDialog";
export { SignInScreen } from "./SignInScreen";
export { SignupWizard } from "./SignupWizard";
export {
  type AccessInvitation,
  type RepairNeededOrganization,
  WorkspaceAccessView,
  type WorkspaceAccessViewProps,
} from "./WorkspaceAccessView";
export { WorkspaceSelectScreen } from "./WorkspaceSelectScreen";

// The accounts area's public surface: the screens of its routes and the workspace dialog.

export {
  type CreatedWorkspace,
  CreateWorkspaceDialog,
  type CreateWorkspaceDialogProps,
} from "./CreateWorkspaceDialog";
export { NoOrganizationScreen } from "./NoOrganizationScreen";
export { PasswordRecoveryScreen } from "./PasswordRecoveryScreen";
export { PaymentVerificationScreen } from "./PaymentVerificationScreen";
export { PlanSelectScreen } from "./PlanSelectScreen";
export { SignInScreen } from "./SignInScreen";
export { SignupWizard } from "./SignupWizard";
export { WorkspaceSelectScreen } from "./WorkspaceSelectScreen";

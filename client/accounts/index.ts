// The accounts area's public surface: the screens of the sign-in routes.
export { PasswordRecoveryScreen } from "./PasswordRecoveryScreen";
export { SignInScreen } from "./SignInScreen";
export { WorkspaceSelectScreen } from "./WorkspaceSelectScreen";

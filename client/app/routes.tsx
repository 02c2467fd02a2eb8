import {
  type GuardResult,
  guardPasswordRecovery,
  guardPaymentVerification,
  guardPlanSelection,
  guardSignIn,
  guardSignUp,
  guardWithoutWorkspace,
  guardWorkspace,
} from "@client/core/guards";
import { NotFoundScreen } from "@client/core/NotFoundScreen";
import { setAppNavigator } from "@client/core/navigation";
import { parsePlainSearch, stringifyPlainSearch, textSearch } from "@client/core/search";
import { hasSession } from "@client/core/session";
import { LoadingScreen } from "@client/core/ui/LoadingScreen";
import {
  createRootRoute,
  createRoute,
  createRouter,
  lazyRouteComponent,
  Outlet,
  type RouterHistory,
  redirect,
} from "@tanstack/react-router";

/** Turns a guard's verdict into the router's redirect. */
function follow(result: GuardResult): void {
  if (result)
    throw redirect({ to: result.to, search: result.search ?? {}, replace: result.replace } as never);
}

const rootRoute = createRootRoute({ component: Outlet });

// Each screen is its own download: the router fetches it after the guard has let the visit
// through, while the route's pending view (if any) shows, so the first screen carries no other.
const WorkspaceRoute = lazyRouteComponent(() => import("./WorkspaceRoute"), "WorkspaceRoute");
/** Starts the workspace screen's download ahead of the router's first visit (a signed-in start). */
export function preloadWorkspaceScreen(): void {
  void WorkspaceRoute.preload?.();
}
const SignInScreen = lazyRouteComponent(() => import("@client/accounts/SignInScreen"), "SignInScreen");
const PasswordRecoveryScreen = lazyRouteComponent(
  () => import("@client/accounts/PasswordRecoveryScreen"),
  "PasswordRecoveryScreen",
);
const SignupWizard = lazyRouteComponent(() => import("@client/accounts/SignupWizard"), "SignupWizard");
const PlanSelectScreen = lazyRouteComponent(
  () => import("@client/accounts/PlanSelectScreen"),
  "PlanSelectScreen",
);
const PaymentVerificationScreen = lazyRouteComponent(
  () => import("@client/accounts/PaymentVerificationScreen"),
  "PaymentVerificationScreen",
);
const NoOrganizationScreen = lazyRouteComponent(
  () => import("@client/accounts/NoOrganizationScreen"),
  "NoOrganizationScreen",
);
const WorkspaceSelectScreen = lazyRouteComponent(
  () => import("@client/accounts/WorkspaceSelectScreen"),
  "WorkspaceSelectScreen",
);

// Guards that wait for the service show the loading screen at once.
const loadingAtOnce = { pendingComponent: LoadingScreen, pendingMs: 0, pendingMinMs: 0 } as const;

// Guards name their search types so that the route's own search type is inferred from validateSearch.
const workspaceSearch = textSearch(
  "inviteToken",
  "flow",
  "channelId",
  "view",
  "boardId",
  "cardId",
  "createOrg",
  "messageId",
);
const signUpSearch = textSearch("inviteToken", "flow");
const signInSearch = textSearch("inviteToken", "email");
type SearchOf<V extends (raw: Record<string, unknown>) => unknown> = { search: ReturnType<V> };

const workspaceRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/",
  validateSearch: workspaceSearch,
  beforeLoad: async ({ search }: SearchOf<typeof workspaceSearch>) => {
    // Signed in, the screen's script downloads while the access check runs, not after it.
    if (hasSession()) void WorkspaceRoute.preload?.();
    follow(await guardWorkspace(search));
  },
  ...loadingAtOnce,
  component: WorkspaceRoute,
});

const signUpRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/signup",
  validateSearch: signUpSearch,
  beforeLoad: ({ search }: SearchOf<typeof signUpSearch>) => follow(guardSignUp(search)),
  component: SignupWizard,
});

const signInRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/login",
  validateSearch: signInSearch,
  beforeLoad: ({ search }: SearchOf<typeof signInSearch>) => follow(guardSignIn(search)),
  component: SignInScreen,
});

const passwordRecoveryRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/forgot-password",
  validateSearch: textSearch("inviteToken", "email"),
  beforeLoad: () => follow(guardPasswordRecovery()),
  component: PasswordRecoveryScreen,
});

const workspaceSelectRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/select-workspace",
  validateSearch: textSearch(),
  beforeLoad: () => follow(guardWithoutWorkspace()),
  component: WorkspaceSelectScreen,
});

const noOrganizationRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/onboarding/no-org",
  validateSearch: textSearch("repairSource", "repairWorkspaceName"),
  beforeLoad: () => follow(guardWithoutWorkspace()),
  component: NoOrganizationScreen,
});

const planSelectionRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/select-plan",
  validateSearch: textSearch(),
  beforeLoad: async () => follow(await guardPlanSelection()),
  ...loadingAtOnce,
  component: PlanSelectScreen,
});

const paymentVerificationRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/payment-verification",
  validateSearch: textSearch(),
  beforeLoad: () => follow(guardPaymentVerification()),
  component: PaymentVerificationScreen,
});

export const routeTree = rootRoute.addChildren([
  workspaceRoute,
  signUpRoute,
  signInRoute,
  passwordRecoveryRoute,
  workspaceSelectRoute,
  noOrganizationRoute,
  planSelectionRoute,
  paymentVerificationRoute,
]);

export function createAppRouter(history?: RouterHistory) {
  const router = createRouter({
    routeTree,
    history,
    parseSearch: parsePlainSearch,
    stringifySearch: stringifyPlainSearch,
    defaultPendingMs: 0,
    defaultPendingMinMs: 0,
    defaultPreload: false,
    defaultNotFoundComponent: NotFoundScreen,
  });
  setAppNavigator((target) =>
    router.navigate({ to: target.to, search: target.search ?? {}, replace: target.replace } as never),
  );
  return router;
}

export type AppRouter = ReturnType<typeof createAppRouter>;

declare module "@tanstack/react-router" {
  interface Register {
    router: AppRouter;
  }
}

import { createAppRouter } from "@client/app/routes";
import { createMemoryHistory, RouterProvider } from "@tanstack/react-router";
import { render, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";

// The router loads each screen on first visit, and the workspace then loads the editor.
// Loading them here keeps those first loads (module transforms under test) out of the time
// the tests wait for a screen.
await Promise.all([
  import("@client/shared/richtext/MessageEditor").then((m) => m.loadMessageEditor()),
  import("@client/app/WorkspaceRoute"),
  import("@client/accounts/SignInScreen"),
  import("@client/accounts/PasswordRecoveryScreen"),
  import("@client/accounts/WorkspaceSelectScreen"),
]);

/** Renders the real router at an address, guards and all. */
export function renderApp(address: string) {
  const history = createMemoryHistory({ initialEntries: [address] });
  const router = createAppRouter(history);
  const user = userEvent.setup();
  const view = render(<RouterProvider router={router} />);
  const location = () => router.state.location;
  const settled = async (pathname: string) => {
    await waitFor(() => {
      if (router.state.status !== "idle" || router.state.location.pathname !== pathname) {
        throw new Error(`still at ${router.state.location.pathname} (${router.state.status})`);
      }
    });
    return router.state.location;
  };
  return { ...view, router, history, user, location, settled };
}

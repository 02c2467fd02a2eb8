import { renderApp } from "@client/testing/app";
import { deferred, fakeServices, json, type Responder, signedIn } from "@client/testing/fixtures";
import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";

const invitation = { token: "inv-1", organizationName: "Acme", inviterName: "Olga", expiresInDays: 6 };

function services(routes: Record<string, Responder> = {}) {
  return fakeServices({
    "GET /auth/me": () => json(200, { user: { id: "user-1", email: "lee@example.com" } }),
    "GET /user/orgs": () =>
      json(200, {
        orgs: [],
        repairNeededOrganizations: [{ id: "o9", name: "Stuck Co", role: "member" }],
      }),
    "GET /invitations/pending": () => json(200, { invitations: [invitation] }),
    "POST /auth/logout": () => json(200, {}),
    ...routes,
  });
}

describe("NoOrganizationPage", () => {
  it("shows invitations and repairs, and reloads on focus, aborting a load it supersedes", async () => {
    signedIn();
    const held = deferred<Response>();
    let calls = 0;
    const fake = services({
      "GET /invitations/pending": () => {
        calls += 1;
        return calls === 2 ? held.promise : json(200, { invitations: [invitation] });
      },
    });
    renderApp("/onboarding/no-org");
    expect(await screen.findByText("Acme")).toBeTruthy();
    expect(screen.getByText("Signed in as lee@example.com")).toBeTruthy();
    expect(screen.getByText("Workspaces waiting on someone else")).toBeTruthy();
    expect(screen.getByText("1 invite")).toBeTruthy();

    act(() => void window.dispatchEvent(new Event("focus")));
    await waitFor(() => expect(calls).toBe(2));
    const superseded = fake.find("GET", "/invitations/pending")[1];
    act(() => void window.dispatchEvent(new Event("focus")));
    await waitFor(() => expect(calls).toBe(3));
    expect(superseded?.init?.signal?.aborted).toBe(true);
    held.resolve(json(200, { invitations: [] }));
    expect(await screen.findByText("Acme")).toBeTruthy();
  });

  it.each(["/auth/me", "/user/orgs", "/invitations/pending"])(
    "signs out when %s answers 401",
    async (path) => {
      signedIn();
      const { router } = renderAppWith({ [`GET ${path}`]: () => json(401, { error: "Session expired" }) });
      await waitFor(() => expect(router.state.location.pathname).toBe("/login"));
      expect(localStorage.length).toBe(0);
    },
  );

  it("accepts an invitation and routes into the workspace", async () => {
    signedIn();
    const fake = services({
      "POST /invitations/accept": () => json(200, { token: signedIn("org-acme"), orgId: "org-acme" }),
      "GET /billing/access": () => json(200, { hasAccess: true, requiresPlanSelection: false }),
    });
    const app = renderApp("/onboarding/no-org");
    fireEvent.click(await screen.findByRole("button", { name: "Join workspace" }));
    await waitFor(() =>
      expect(fake.find("POST", "/invitations/accept")[0]?.body).toEqual({ token: "inv-1" }),
    );
    await waitFor(() => expect(app.router.state.location.pathname).not.toBe("/onboarding/no-org"));
  });
});

function renderAppWith(routes: Record<string, Responder>) {
  services(routes);
  return renderApp("/onboarding/no-org");
}

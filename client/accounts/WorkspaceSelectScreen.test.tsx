import { renderApp } from "@client/testing/app";
import {
  deferred,
  fakeServices,
  json,
  makeToken,
  nowSeconds,
  type Responder,
  signedIn,
} from "@client/testing/fixtures";
import { screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { workspaceInitials } from "./workspaces";

const orgs = {
  orgs: [
    { id: "org-a", name: "Acme Corp", role: "owner" },
    { id: "org-b", name: "beta", role: "admin" },
    { id: "org-c", name: "Gamma Delta Labs", role: "member" },
  ],
  repairNeededOrganizations: [],
};
const listed = (body: unknown = orgs, status = 200): Record<string, Responder> => ({
  "GET /user/orgs": () => json(status, body),
});
const invitation = {
  token: "inv-1",
  organizationName: "Acme Corp",
  inviterName: "Dana Reyes",
  expiresInDays: 6,
};
const switchedToken = (orgId: string) => makeToken({ sub: "user-1", exp: nowSeconds() + 3600, orgId });

describe("workspaceInitials", () => {
  it.each([
    ["Acme Corp", "AC"],
    ["beta", "BE"],
    ["  gamma   delta labs ", "GD"],
    ["x", "X"],
    ["Ωmega", "ΩM"],
  ])("%s → %s", (name, initials) => expect(workspaceInitials(name)).toBe(initials));
});

describe("WorkspaceSelectScreen", () => {
  it("lists the workspaces with their roles", async () => {
    const token = signedIn();
    const answer = deferred<Response>();
    const services = fakeServices({ "GET /user/orgs": () => answer.promise });
    renderApp("/select-workspace");
    expect(await screen.findByText("Loading workspaces...")).toBeTruthy();
    answer.resolve(json(200, orgs));
    const rows = await screen.findAllByRole("listitem");
    expect(rows.map((row) => row.textContent)).toEqual([
      "ACAcme CorpOwner",
      "BEbetaAdmin",
      "GDGamma Delta LabsMember",
    ]);
    expect(screen.getByRole("heading", { name: "Select a workspace" })).toBeTruthy();
    expect(screen.getByText("Pick the workspace you want to open.")).toBeTruthy();
    expect(services.requests[0].headers.get("Authorization")).toBe(`Bearer ${token}`);
  });

  it("says so when there is none, and reloads on refresh", async () => {
    signedIn();
    let body: unknown = { orgs: [], repairNeededOrganizations: [] };
    const services = fakeServices({
      "GET /user/orgs": () => json(200, body),
      "GET /invitations/pending": () => json(200, { invitations: [] }),
    });
    const app = renderApp("/select-workspace");
    expect(await screen.findByText("No active workspaces yet")).toBeTruthy();
    expect(
      screen.getByText("Create a new workspace to continue, or ask an admin to invite you."),
    ).toBeTruthy();
    body = orgs;
    await app.user.click(screen.getByRole("button", { name: "Refresh workspaces" }));
    expect(await screen.findByText("Acme Corp")).toBeTruthy();
    expect(services.find("GET", "/user/orgs")).toHaveLength(2);
  });

  it.each([
    ["an invitation waits: the access screen lists it", { invitations: [invitation] }, "/onboarding/no-org"],
    ["the invitations cannot be read: the empty list", json(500, { error: "down" }), "/select-workspace"],
  ])("without a workspace, %s", async (_name, pending, landing) => {
    signedIn();
    fakeServices({
      "GET /user/orgs": () => json(200, { orgs: [], repairNeededOrganizations: [] }),
      "GET /invitations/pending": () => (pending instanceof Response ? pending : json(200, pending)),
      "GET /auth/me": () => json(200, { user: { id: "user-1", email: "me@x.test" } }),
    });
    const app = renderApp("/select-workspace");
    await app.settled(landing);
    if (landing === "/onboarding/no-org") {
      expect(await screen.findByText("Invited by Dana Reyes")).toBeTruthy();
      expect(screen.getByRole("button", { name: "Join workspace" })).toBeTruthy();
      expect(screen.queryByText("No active workspaces yet")).toBeNull();
    } else {
      expect(await screen.findByText("No active workspaces yet")).toBeTruthy();
    }
  });

  it.each([
    [[{ id: "r1", name: "Delta", role: "owner" }], "Delta is still being prepared."],
    [
      [
        { id: "r1", name: "Delta", role: "owner" },
        { id: "r2", name: "Echo", role: "member" },
      ],
      "2 workspaces are still being prepared.",
    ],
  ])("points to workspaces that need repair", async (repairs, text) => {
    signedIn();
    fakeServices(listed({ orgs: orgs.orgs, repairNeededOrganizations: repairs }));
    const app = renderApp("/select-workspace");
    const notice = (await screen.findByText("Some workspaces need repair")).closest(
      "[role=status]",
    ) as HTMLElement;
    expect(within(notice).getByText(text)).toBeTruthy();
    await app.user.click(within(notice).getByRole("button", { name: "View" }));
    await app.settled("/onboarding/no-org");
  });

  it.each([401, 403])("signs out when the list answers %i", async (status) => {
    signedIn();
    fakeServices(listed({ error: "no" }, status));
    const app = renderApp("/select-workspace");
    await app.settled("/login");
    expect(localStorage.getItem("token")).toBeNull();
  });

  it.each([
    [{ error: "Directory offline" }, "Directory offline"],
    [{}, "Failed to load your workspaces."],
  ])("shows a failed load: %j", async (body, message) => {
    signedIn();
    fakeServices(listed(body, 500));
    renderApp("/select-workspace");
    expect((await screen.findByRole("alert")).textContent).toBe(message);
  });

  it.each([
    [{ allowed: true }, "/"],
    [{ allowed: false, requiresPlanSelection: true }, "/select-plan"],
  ])("opens a workspace and routes by its access (%j)", async (access, destination) => {
    const token = signedIn();
    const newToken = switchedToken("org-b");
    const switchAnswer = deferred<Response>();
    const services = fakeServices({
      ...listed(),
      "POST /auth/switch-org": () => switchAnswer.promise,
      "GET /billing/access": () => json(200, access),
    });
    const app = renderApp("/select-workspace");
    await app.user.click(await screen.findByText("beta"));
    expect(await screen.findByText("Opening beta...")).toBeTruthy();
    switchAnswer.resolve(json(200, { token: newToken, orgId: "org-b" }));
    await app.settled(destination);
    const [request] = services.find("POST", "/auth/switch-org");
    expect(request.headers.get("Authorization")).toBe(`Bearer ${token}`);
    expect(request.body).toEqual({ orgId: "org-b" });
    expect(localStorage.getItem("token")).toBe(newToken);
    expect(localStorage.getItem("orgId")).toBe("org-b");
    // The access check ran for the new token.
    expect(services.find("GET", "/billing/access")[0].headers.get("Authorization")).toBe(
      `Bearer ${newToken}`,
    );
    expect(app.history.length).toBe(1);
  });

  it.each([
    [() => json(409, { error: "Workspace paused" }), "Workspace paused"],
    [() => json(500, {}), "Quorvel could not open that workspace. Please try again."],
    [() => json(200, { token: "t" }), "Quorvel could not open that workspace. Please try again."],
    [
      () => Promise.reject(new TypeError("offline")),
      "Can't reach Quorvel. Check your connection and try again.",
    ],
  ])("stays with an error when opening fails", async (respond, message) => {
    const token = signedIn();
    fakeServices({ ...listed(), "POST /auth/switch-org": respond });
    const app = renderApp("/select-workspace");
    await app.user.click(await screen.findByText("Acme Corp"));
    expect((await screen.findByRole("alert")).textContent).toBe(message);
    expect(localStorage.getItem("token")).toBe(token);
    expect(screen.getByText("Acme Corp")).toBeTruthy();
  });

  it("signs out when opening is refused", async () => {
    signedIn();
    fakeServices({ ...listed(), "POST /auth/switch-org": () => json(401, {}) });
    const app = renderApp("/select-workspace");
    await app.user.click(await screen.findByText("Acme Corp"));
    await app.settled("/login");
    expect(localStorage.getItem("token")).toBeNull();
  });

  it("signs out from the header, telling the service", async () => {
    const token = signedIn();
    localStorage.setItem("theme", "light");
    const services = fakeServices({
      ...listed(),
      "POST /auth/logout": () => new Response(null, { status: 204 }),
    });
    const app = renderApp("/select-workspace");
    await screen.findByText("Acme Corp");
    await app.user.click(screen.getByRole("button", { name: "Sign out" }));
    await app.settled("/login");
    const [logout] = services.find("POST", "/auth/logout");
    expect(logout.headers.get("Authorization")).toBe(`Bearer ${token}`);
    expect(logout.init?.keepalive).toBe(true);
    expect(Object.keys(localStorage)).toEqual(["theme"]);
  });

  it("signs out locally even when the service cannot be told", async () => {
    signedIn();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const services = fakeServices({
      ...listed(),
      "POST /auth/logout": () => Promise.reject(new TypeError("offline")),
    });
    const app = renderApp("/select-workspace");
    await screen.findByText("Acme Corp");
    await app.user.click(screen.getByRole("button", { name: "Sign out" }));
    await app.settled("/login");
    await waitFor(() => expect(services.find("POST", "/auth/logout")).toHaveLength(1));
    expect(localStorage.getItem("token")).toBeNull();
    expect(warn.mock.calls[0][0]).toBe("[MainApp] Logout request failed, clearing local session anyway:");
  });
});

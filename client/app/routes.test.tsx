import { renderApp } from "@client/testing/app";
import { deferred, fakeServices, json, signedIn } from "@client/testing/fixtures";
import { screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

// These tests are about the guards and the screens before "/": the workspace screen stands in.
vi.mock("@client/workspace/MainApp", () => ({ MainApp: () => <p>You are signed in</p> }));

type Session = "none" | "no-workspace" | "workspace";

const accessAnswer = (body: unknown, status = 200) => ({ "GET /billing/access": () => json(status, body) });
const orgList = { "GET /user/orgs": () => json(200, { orgs: [], repairNeededOrganizations: [] }) };
const invitation = (body: unknown, status = 200) => ({
  "GET /invitations/validate/inv-1": () => json(status, body),
});

function startSession(session: Session) {
  if (session === "no-workspace") signedIn();
  if (session === "workspace") signedIn("org-1");
}

describe("route guards", () => {
  const cases: Array<
    [
      string,
      Session,
      string,
      Record<string, ReturnType<typeof json> | (() => Response)>,
      string,
      Record<string, string>,
    ]
  > = [
    ["/ without a session", "none", "/", {}, "/login", {}],
    [
      "/ with an invitation for an existing account",
      "none",
      "/?inviteToken=inv-1&flow=acceptInvite",
      invitation({ valid: true, userExists: true, email: "a@b.test" }),
      "/login",
      { inviteToken: "inv-1", email: "a@b.test" },
    ],
    [
      "/ with a used invitation of an existing account",
      "none",
      "/?inviteToken=inv-1",
      invitation({ valid: false, reason: "already_used", userExists: true, email: "a@b.test" }),
      "/login",
      { inviteToken: "inv-1", email: "a@b.test" },
    ],
    [
      "/ with a replaced invitation of an existing account",
      "none",
      "/?inviteToken=inv-1",
      invitation({ valid: false, replacedByNewerInvitation: true, userExists: true }),
      "/login",
      { inviteToken: "inv-1" },
    ],
    [
      "/ with an invitation for a new account",
      "none",
      "/?inviteToken=inv-1&flow=acceptInvite",
      invitation({ valid: true, userExists: false }),
      "/signup",
      { inviteToken: "inv-1", flow: "acceptInvite" },
    ],
    [
      "/ with an expired invitation",
      "none",
      "/?inviteToken=inv-1",
      invitation({ valid: false, reason: "expired", userExists: true }),
      "/signup",
      { inviteToken: "inv-1" },
    ],
    [
      "/ when the invitation check fails",
      "none",
      "/?inviteToken=inv-1&flow=x",
      invitation({ error: "boom" }, 500),
      "/signup",
      { inviteToken: "inv-1", flow: "x" },
    ],
    ["/ with a session without workspace", "no-workspace", "/", orgList, "/select-workspace", {}],
    [
      "/ without workspace but with an invitation",
      "no-workspace",
      "/?inviteToken=inv-1",
      accessAnswer({ allowed: true }),
      "/",
      { inviteToken: "inv-1" },
    ],
    [
      "/ with a refused session",
      "workspace",
      "/?inviteToken=inv-1",
      accessAnswer({}, 401),
      "/login",
      { inviteToken: "inv-1" },
    ],
    [
      "/ needing a plan",
      "workspace",
      "/",
      accessAnswer({ allowed: false, requiresPlanSelection: true }),
      "/select-plan",
      {},
    ],
    [
      "/ allowed",
      "workspace",
      "/?channelId=c1&view=home",
      accessAnswer({ allowed: true }),
      "/",
      { channelId: "c1", view: "home" },
    ],
    ["/ not allowed still renders", "workspace", "/", accessAnswer({ allowed: false }), "/", {}],
    ["/ with the check unavailable", "workspace", "/", accessAnswer({}, 503), "/", {}],
    ["/signup signed out", "none", "/signup?inviteToken=inv-1", {}, "/signup", { inviteToken: "inv-1" }],
    ["/signup without workspace", "no-workspace", "/signup", orgList, "/select-workspace", {}],
    [
      "/signup with workspace",
      "workspace",
      "/signup?inviteToken=inv-1&flow=acceptInvite",
      accessAnswer({ allowed: true }),
      "/",
      { inviteToken: "inv-1", flow: "acceptInvite" },
    ],
    ["/login signed out", "none", "/login?email=a%40b.test", {}, "/login", { email: "a@b.test" }],
    [
      "/login without workspace",
      "no-workspace",
      "/login?inviteToken=inv-1",
      orgList,
      "/select-workspace",
      {},
    ],
    [
      "/login with workspace",
      "workspace",
      "/login?inviteToken=inv-1&email=x",
      accessAnswer({ allowed: true }),
      "/",
      { inviteToken: "inv-1" },
    ],
    [
      "/forgot-password signed out",
      "none",
      "/forgot-password?email=a",
      {},
      "/forgot-password",
      { email: "a" },
    ],
    [
      "/forgot-password without workspace",
      "no-workspace",
      "/forgot-password",
      orgList,
      "/select-workspace",
      {},
    ],
    [
      "/forgot-password with workspace",
      "workspace",
      "/forgot-password?inviteToken=inv-1",
      accessAnswer({ allowed: true }),
      "/",
      {},
    ],
    ["/select-workspace signed out", "none", "/select-workspace", {}, "/login", {}],
    [
      "/select-workspace without workspace",
      "no-workspace",
      "/select-workspace",
      orgList,
      "/select-workspace",
      {},
    ],
    [
      "/select-workspace with workspace",
      "workspace",
      "/select-workspace",
      accessAnswer({ allowed: true }),
      "/",
      {},
    ],
    ["/onboarding/no-org signed out", "none", "/onboarding/no-org", {}, "/login", {}],
    [
      "/onboarding/no-org without workspace",
      "no-workspace",
      "/onboarding/no-org?repairSource=signup",
      {},
      "/onboarding/no-org",
      { repairSource: "signup" },
    ],
    [
      "/onboarding/no-org with workspace",
      "workspace",
      "/onboarding/no-org",
      accessAnswer({ allowed: true }),
      "/",
      {},
    ],
    ["/select-plan signed out", "none", "/select-plan", {}, "/login", {}],
    ["/select-plan without workspace", "no-workspace", "/select-plan", orgList, "/select-workspace", {}],
    ["/select-plan with a refused session", "workspace", "/select-plan", accessAnswer({}, 403), "/login", {}],
    [
      "/select-plan allowed without plan need",
      "workspace",
      "/select-plan",
      accessAnswer({ allowed: true, requiresPlanSelection: false }),
      "/select-plan",
      {},
    ],
    [
      "/select-plan needing a plan",
      "workspace",
      "/select-plan",
      accessAnswer({ requiresPlanSelection: true }),
      "/select-plan",
      {},
    ],
    [
      "/select-plan neither allowed nor needing a plan",
      "workspace",
      "/select-plan",
      { ...accessAnswer({ allowed: false }), ...{} },
      "/",
      {},
    ],
    [
      "/select-plan with the check unavailable",
      "workspace",
      "/select-plan",
      accessAnswer({}, 500),
      "/select-plan",
      {},
    ],
    ["/payment-verification signed out", "none", "/payment-verification", {}, "/login", {}],
    [
      "/payment-verification without workspace",
      "no-workspace",
      "/payment-verification",
      orgList,
      "/select-workspace",
      {},
    ],
    [
      "/payment-verification with workspace",
      "workspace",
      "/payment-verification",
      {},
      "/payment-verification",
      {},
    ],
  ];

  it.each(cases)("%s", async (_name, session, address, routes, pathname, search) => {
    startSession(session);
    fakeServices(routes);
    const app = renderApp(address);
    const location = await app.settled(pathname);
    expect(location.search).toEqual(search);
  });

  it("an unknown address shows the client's own page with a link home", async () => {
    startSession("workspace");
    fakeServices(accessAnswer({ allowed: true }));
    const app = renderApp("/no/such/place");
    expect(await screen.findByRole("heading", { level: 1, name: "Page not found" })).toBeTruthy();
    await app.user.click(screen.getByRole("link", { name: "Go to the workspace" }));
    await app.settled("/");
    expect(await screen.findByText("You are signed in")).toBeTruthy();
  });

  it("clears the session when the access check refuses it", async () => {
    signedIn("org-1");
    fakeServices(accessAnswer({}, 401));
    const app = renderApp("/");
    await app.settled("/login");
    expect(localStorage.getItem("token")).toBeNull();
  });

  it("removes an expired token and signs in again", async () => {
    localStorage.setItem("token", "broken");
    localStorage.setItem("userId", "u");
    fakeServices({});
    const app = renderApp("/payment-verification");
    await app.settled("/login");
    expect(localStorage.length).toBe(0);
  });

  it("shows the loading screen at once while the access check runs", async () => {
    signedIn("org-1");
    const answer = deferred<Response>();
    fakeServices({ "GET /billing/access": () => answer.promise });
    renderApp("/");
    expect(await screen.findByText("Getting Quorvel ready")).toBeTruthy();
    answer.resolve(json(200, { allowed: true }));
    expect(await screen.findByText("You are signed in")).toBeTruthy();
  });

  it("renders / at once while offline", async () => {
    signedIn("org-1");
    vi.spyOn(navigator, "onLine", "get").mockReturnValue(false);
    const services = fakeServices({});
    const app = renderApp("/");
    await app.settled("/");
    expect(services.requests).toHaveLength(0);
  });

  it("sends one access request for two guards in quick succession", async () => {
    signedIn("org-1");
    const services = fakeServices(accessAnswer({ allowed: true }));
    const app = renderApp("/login");
    await app.settled("/");
    await app.router.navigate({ to: "/", search: { view: "home" } });
    await app.settled("/");
    expect(services.find("GET", "/billing/access")).toHaveLength(1);
  });
});

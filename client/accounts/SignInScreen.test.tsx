import { renderApp } from "@client/testing/app";
import {
  deferred,
  fakeServices,
  json,
  makeToken,
  nowSeconds,
  type Responder,
} from "@client/testing/fixtures";
import { screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

// These tests are about the guards and the screens before "/": the workspace screen stands in.
vi.mock("@client/workspace/MainApp", () => ({ MainApp: () => <p>You are signed in</p> }));

// The sign-up page is a build setting; each case sets the value its build would have.
const signUpSetting = vi.hoisted(() => ({ url: "" }));
vi.mock("@client/core/endpoints", async (importOriginal) => ({
  ...(await importOriginal<typeof import("@client/core/endpoints")>()),
  get webSignUpUrl() {
    return signUpSetting.url;
  },
}));

function stubHost(invoke: ReturnType<typeof vi.fn>) {
  vi.stubGlobal("__QUORVEL_HOST__", {
    invoke,
    transformCallback: vi.fn(),
    unregisterCallback: vi.fn(),
    convertFileSrc: vi.fn(),
  });
}

import { formatAcceptedDate } from "./invitations";

const tokenFor = (orgId?: string) =>
  makeToken({ sub: "user-1", exp: nowSeconds() + 3600, ...(orgId ? { orgId } : {}) });
const allowed: Record<string, Responder> = { "GET /billing/access": () => json(200, { allowed: true }) };
const noOrgs: Record<string, Responder> = {
  "GET /user/orgs": () => json(200, { orgs: [], repairNeededOrganizations: [] }),
};
const invitationAnswer = (body: Record<string, unknown>): Record<string, Responder> => ({
  "GET /invitations/validate/inv-1": () => json(200, body),
});
const validInvite = {
  valid: true,
  organizationName: "Acme",
  organizationId: "org-acme",
  inviterName: "Ann",
  email: "bo@acme.test",
  userExists: true,
};

async function fillAndSubmit(app: ReturnType<typeof renderApp>, email: string | null, password: string) {
  if (email !== null) {
    await app.user.clear(screen.getByLabelText("Email address"));
    await app.user.type(screen.getByLabelText("Email address"), email);
  }
  await app.user.type(screen.getByLabelText("Password"), password);
  await app.user.click(screen.getByRole("button", { name: "Sign in" }));
}

describe("SignInScreen", () => {
  it("signs in and lands on the workspace", async () => {
    const token = tokenFor("org-1");
    const services = fakeServices({
      "POST /auth/login": () => json(200, { token, userId: "user-1", orgId: "org-1" }),
      ...allowed,
    });
    const app = renderApp("/login");
    expect(await screen.findByRole("heading", { name: "Welcome back" })).toBeTruthy();
    expect(screen.getByText("Continue where you left off")).toBeTruthy();
    await fillAndSubmit(app, "Bo@Acme.test", "secret-pass");
    await app.settled("/");
    expect(services.find("POST", "/auth/login")[0].body).toEqual({
      email: "Bo@Acme.test",
      password: "secret-pass",
      explicitWorkspaceSelection: true,
    });
    expect(localStorage.getItem("token")).toBe(token);
    expect(localStorage.getItem("userId")).toBe("user-1");
    expect(localStorage.getItem("orgId")).toBe("org-1");
    expect(await screen.findByText("You are signed in")).toBeTruthy();
  });

  it("sends a user without an organization to workspace selection", async () => {
    localStorage.setItem("orgId", "stale");
    fakeServices({ "POST /auth/login": () => json(200, { token: tokenFor(), userId: "user-1" }), ...noOrgs });
    const app = renderApp("/login");
    await screen.findByLabelText("Password");
    await fillAndSubmit(app, "bo@acme.test", "secret-pass");
    await app.settled("/select-workspace");
    expect(localStorage.getItem("orgId")).toBeNull();
    expect(app.history.length).toBe(1);
  });

  it.each([
    ["a wrong password", "Invalid credentials", () => json(401, { error: "Invalid credentials" }), true],
    ["another refusal", "Account locked", () => json(423, { error: "Account locked" }), false],
    ["an error without text", "Login failed", () => json(500, { message: "no error field" }), false],
    [
      "a network failure",
      "Can't reach Quorvel. Check your connection and try again.",
      () => Promise.reject(new TypeError("Failed to fetch")),
      false,
    ],
    ["an answer without token", "Login failed", () => json(200, { userId: "user-1" }), false],
  ])("shows %s as its message", async (_name, message, respond, withHints) => {
    fakeServices({ "POST /auth/login": respond });
    const app = renderApp("/login");
    await screen.findByLabelText("Password");
    await fillAndSubmit(app, "bo@acme.test", "wrong-pass");
    const alert = await screen.findByRole("alert");
    expect(within(alert).getByText(message)).toBeTruthy();
    const hint = within(alert).queryByText("Check the password, then reset it if you are not sure.");
    expect(hint !== null).toBe(withHints);
    expect(within(alert).queryByRole("button", { name: "Reset password" }) !== null).toBe(withHints);
    expect(within(alert).queryByRole("button", { name: "Re-send workspace invitations" }) !== null).toBe(
      withHints,
    );
    expect((screen.getByLabelText("Password") as HTMLInputElement).value).toBe("wrong-pass");
    expect(localStorage.getItem("token")).toBeNull();
  });

  it("never stores or logs the password, and empties its field when the screen goes", async () => {
    const log = vi.spyOn(console, "log");
    const warn = vi.spyOn(console, "warn");
    const error = vi.spyOn(console, "error");
    fakeServices({
      "POST /auth/login": () => json(200, { token: tokenFor("org-1"), userId: "user-1", orgId: "org-1" }),
      ...allowed,
    });
    const app = renderApp("/login");
    await screen.findByLabelText("Password");
    const field = screen.getByLabelText("Password") as HTMLInputElement;
    await fillAndSubmit(app, "bo@acme.test", "p4ss-w0rd-secret");
    await screen.findByText("You are signed in");
    expect(field.value).toBe("");
    const stored = [...Object.values(localStorage), ...Object.values(sessionStorage), document.cookie];
    expect(stored.join(" ")).not.toContain("p4ss-w0rd-secret");
    const printed = [log, warn, error]
      .flatMap((spy) => spy.mock.calls.flat())
      .map(String)
      .join(" ");
    expect(printed).not.toContain("p4ss-w0rd-secret");
  });

  it("shows and hides the password and marks valid fields once they lose focus", async () => {
    fakeServices({});
    const app = renderApp("/login");
    const password = (await screen.findByLabelText("Password")) as HTMLInputElement;
    await app.user.type(screen.getByLabelText("Email address"), "bo@acme.test");
    expect(screen.queryByText("Valid")).toBeNull();
    await app.user.type(password, "12345");
    await app.user.tab();
    expect(screen.getAllByText("Valid")).toHaveLength(1);
    await app.user.type(password, "6");
    expect(screen.getAllByText("Valid")).toHaveLength(2);
    await app.user.click(screen.getByRole("button", { name: "Show password" }));
    expect(password.type).toBe("text");
    await app.user.click(screen.getByRole("button", { name: "Hide password" }));
    expect(password.type).toBe("password");
  });

  it("goes to recovery with the typed email and the invitation", async () => {
    fakeServices(invitationAnswer({ ...validInvite, email: "" }));
    const app = renderApp("/login?inviteToken=inv-1");
    await screen.findByText("You've been invited!");
    await app.user.type(screen.getByLabelText("Email address"), "  Bo@Acme.TEST ");
    await app.user.click(screen.getByRole("button", { name: "Forgot password?" }));
    const location = await app.settled("/forgot-password");
    expect(location.search).toEqual({ inviteToken: "inv-1", email: "bo@acme.test" });
  });

  // Where "Create an account" leads: the build's web sign-up page in the system browser when the
  // shell has one, else this client's own wizard, keeping the invitation.
  const webSignUp = "https://web.example.test/signup";
  it.each([
    { where: "a browser, with a web sign-up page", host: false, setting: webSignUp },
    { where: "a browser, without a web sign-up page", host: false, setting: "" },
    { where: "the desktop shell, without a web sign-up page", host: true, setting: "" },
  ])("creates an account on /signup in $where, keeping the invitation", async (row) => {
    signUpSetting.url = row.setting;
    const invoke = vi.fn().mockResolvedValue(null);
    if (row.host) stubHost(invoke);
    fakeServices(invitationAnswer(validInvite));
    const app = renderApp("/login?inviteToken=inv-1");
    await screen.findByText("You've been invited!");
    await app.user.click(screen.getByRole("button", { name: "Create an account" }));
    const location = await app.settled("/signup");
    expect(location.search).toEqual({ inviteToken: "inv-1", flow: "acceptInvite" });
    expect(invoke).not.toHaveBeenCalledWith("plugin:opener|open_url", expect.anything());
  });

  it("opens the web sign-up page in the system browser inside the desktop shell", async () => {
    signUpSetting.url = webSignUp;
    const invoke = vi.fn().mockResolvedValue(null);
    stubHost(invoke);
    fakeServices({});
    const app = renderApp("/login");
    await app.user.click(await screen.findByRole("button", { name: "Create an account" }));
    await waitFor(() =>
      expect(invoke).toHaveBeenCalledWith("plugin:opener|open_url", {
        url: expect.stringMatching(/\/signup$/),
      }),
    );
    expect(invoke).toHaveBeenCalledWith("plugin:opener|open_url", { url: webSignUp });
    expect(app.location().pathname).toBe("/login");
  });
});

describe("SignInScreen with an invitation", () => {
  it("disables the form while the invitation is checked", async () => {
    const answer = deferred<Response>();
    fakeServices({ "GET /invitations/validate/inv-1": () => answer.promise });
    renderApp("/login?inviteToken=inv-1");
    expect(await screen.findByText("Checking invitation…")).toBeTruthy();
    expect(
      screen.getByText("We are validating this workspace invite before sign-in continues."),
    ).toBeTruthy();
    expect(
      (screen.getByRole("button", { name: "Checking invitation..." }) as HTMLButtonElement).disabled,
    ).toBe(true);
    expect((screen.getByLabelText("Password") as HTMLInputElement).disabled).toBe(true);
    answer.resolve(json(200, validInvite));
    expect(await screen.findByRole("button", { name: "Sign in" })).toBeTruthy();
  });

  const acceptedAt = 1_700_000_000;
  it.each([
    [
      "a new invitation",
      validInvite,
      "Sign in to accept",
      "Log in to join the workspace",
      "You've been invited!",
      "Ann invited you to join Acme",
      null,
    ],
    [
      "a workspace the user is in",
      { ...validInvite, alreadyMember: true, acceptedAt },
      "Sign in to continue",
      "Switch to the invited workspace",
      "You're already in this workspace",
      `You joined on ${formatAcceptedDate(acceptedAt)}. Sign in to switch to Acme.`,
      null,
    ],
    [
      "a workspace the user is in, date unknown",
      { ...validInvite, alreadyMember: true },
      "Sign in to continue",
      "Switch to the invited workspace",
      "You're already in this workspace",
      "Sign in to switch to Acme.",
      null,
    ],
    [
      "a used invitation of an existing account",
      { ...validInvite, valid: false, reason: "already_used", email: "" },
      "Sign in to continue",
      "Open the workspace with the invited account",
      "This invitation was already used",
      "Sign in with the invited email to open Acme if this workspace already belongs to you.",
      "This invitation was already used. Sign in if you already joined this workspace, or ask for a new invite if you still need access.",
    ],
    [
      "an expired invitation",
      { ...validInvite, valid: false, reason: "expired" },
      "Welcome back",
      "Continue where you left off",
      null,
      null,
      "This invitation has expired. Ask a workspace admin to send you a new invite.",
    ],
    [
      "an invalid invitation without reason",
      { valid: false },
      "Welcome back",
      "Continue where you left off",
      null,
      null,
      "We could not validate this invitation right now. Please try again in a moment.",
    ],
    [
      "an unknown reason",
      { valid: false, reason: "mystery" },
      "Welcome back",
      "Continue where you left off",
      null,
      null,
      null,
    ],
  ])("shows %s", async (_name, body, title, subtitle, bannerTitle, bannerText, errorText) => {
    fakeServices(invitationAnswer(body));
    renderApp("/login?inviteToken=inv-1");
    await screen.findByRole("button", { name: "Sign in" });
    expect(screen.getByRole("heading", { name: title })).toBeTruthy();
    expect(screen.getByText(subtitle)).toBeTruthy();
    const status = screen.queryByRole("status");
    if (bannerTitle) {
      expect(within(status as HTMLElement).getByText(bannerTitle)).toBeTruthy();
      expect(within(status as HTMLElement).getByText(bannerText as string)).toBeTruthy();
    } else {
      expect(status).toBeNull();
    }
    const alert = screen.queryByRole("alert");
    expect(alert?.textContent ?? null).toBe(errorText);
  });

  it("reports a validation that fails", async () => {
    fakeServices({ "GET /invitations/validate/inv-1": () => json(500, { error: "down" }) });
    renderApp("/login?inviteToken=inv-1");
    expect((await screen.findByRole("alert")).textContent).toBe(
      "Failed to validate invitation. Please try again.",
    );
  });

  it("ties the email field to the invited address", async () => {
    fakeServices(invitationAnswer(validInvite));
    renderApp("/login?inviteToken=inv-1&email=other%40acme.test");
    await screen.findByText("You've been invited!");
    const email = screen.getByLabelText("Email address") as HTMLInputElement;
    expect(email.value).toBe("other@acme.test");
    expect(email.readOnly).toBe(true);
    expect(
      screen.getByText("This invitation is tied to bo@acme.test. Sign in with this email to continue."),
    ).toBeTruthy();
  });

  it("signs in with the invitation when it is not settled", async () => {
    const services = fakeServices({
      ...invitationAnswer(validInvite),
      "POST /auth/login-with-invite": () =>
        json(200, { token: tokenFor("org-acme"), userId: "user-1", orgId: "org-acme" }),
      ...allowed,
    });
    const app = renderApp("/login?inviteToken=inv-1");
    await screen.findByText("You've been invited!");
    expect((screen.getByLabelText("Email address") as HTMLInputElement).value).toBe("bo@acme.test");
    await fillAndSubmit(app, null, "secret-pass");
    await app.settled("/");
    expect(services.find("POST", "/auth/login-with-invite")[0].body).toEqual({
      email: "bo@acme.test",
      password: "secret-pass",
      invitationToken: "inv-1",
    });
    expect(services.find("POST", "/auth/login")).toHaveLength(0);
  });

  describe("for a workspace the user already belongs to", () => {
    const member = { ...validInvite, alreadyMember: true };
    const otherOrgToken = tokenFor("org-other");

    it("signs in plainly and goes straight on when the token is already bound to it", async () => {
      const services = fakeServices({
        ...invitationAnswer(member),
        "POST /auth/login": () =>
          json(200, { token: tokenFor("org-acme"), userId: "user-1", orgId: "org-acme" }),
        ...allowed,
      });
      const app = renderApp("/login?inviteToken=inv-1");
      await screen.findByText("You're already in this workspace");
      await fillAndSubmit(app, null, "secret-pass");
      await app.settled("/");
      expect(services.find("POST", "/auth/login")).toHaveLength(1);
      expect(services.find("POST", "/auth/switch-org")).toHaveLength(0);
    });

    it("asks before opening it; staying leaves nothing stored", async () => {
      fakeServices({
        ...invitationAnswer(member),
        "POST /auth/login": () => json(200, { token: otherOrgToken, userId: "user-1", orgId: "org-other" }),
      });
      const app = renderApp("/login?inviteToken=inv-1");
      await screen.findByText("You're already in this workspace");
      await fillAndSubmit(app, null, "secret-pass");
      const dialog = await screen.findByRole("dialog", { name: "Open invited workspace?" });
      expect(within(dialog).getByText("You signed in successfully. Continue into Acme now?")).toBeTruthy();
      await app.user.click(within(dialog).getByRole("button", { name: "Stay on sign in" }));
      await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
      expect(localStorage.length).toBe(0);
      expect(app.location().pathname).toBe("/login");
    });

    it("switches to it on confirmation", async () => {
      const switched = tokenFor("org-acme");
      const services = fakeServices({
        ...invitationAnswer(member),
        "POST /auth/login": () => json(200, { token: otherOrgToken, userId: "user-1", orgId: "org-other" }),
        "POST /auth/switch-org": () => json(200, { token: switched, orgId: "org-acme" }),
        ...allowed,
      });
      const app = renderApp("/login?inviteToken=inv-1");
      await screen.findByText("You're already in this workspace");
      await fillAndSubmit(app, null, "secret-pass");
      await app.user.click(await screen.findByRole("button", { name: "Open Workspace" }));
      await app.settled("/");
      const [request] = services.find("POST", "/auth/switch-org");
      expect(request.headers.get("Authorization")).toBe(`Bearer ${otherOrgToken}`);
      expect(request.body).toEqual({ orgId: "org-acme" });
      expect(localStorage.getItem("token")).toBe(switched);
      expect(localStorage.getItem("orgId")).toBe("org-acme");
    });

    it.each([
      [() => json(403, { error: "Membership suspended" }), "Membership suspended"],
      [() => json(500, {}), "You signed in successfully, but Quorvel could not open Acme. Please try again."],
      [
        () => json(200, { token: "" }),
        "You signed in successfully, but Quorvel could not open Acme. Please try again.",
      ],
    ])("keeps the dialog open with the failure and no session", async (respond, message) => {
      localStorage.setItem("token", tokenFor("org-old"));
      fakeServices({
        ...invitationAnswer(member),
        "POST /auth/login": () => json(200, { token: otherOrgToken, userId: "user-1", orgId: "org-other" }),
        "POST /auth/switch-org": respond,
      });
      // A token left from before does not stop the guard test here: /login renders only signed out.
      localStorage.clear();
      const app = renderApp("/login?inviteToken=inv-1");
      await screen.findByText("You're already in this workspace");
      await fillAndSubmit(app, null, "secret-pass");
      await app.user.click(await screen.findByRole("button", { name: "Open Workspace" }));
      const dialog = await screen.findByRole("dialog");
      expect((await within(dialog).findByRole("alert")).textContent).toBe(message);
      expect(localStorage.length).toBe(0);
      expect(within(dialog).getByRole("button", { name: "Open Workspace" })).toBeTruthy();
    });
  });

  it("offers the newer invitation and follows it", async () => {
    fakeServices(
      invitationAnswer({
        valid: false,
        reason: "replaced_by_newer",
        replacedByNewerInvitation: true,
        replacementToken: "inv-2",
        organizationName: "",
        email: "bo@acme.test",
      }),
    );
    const app = renderApp("/login?inviteToken=inv-1");
    const dialog = await screen.findByRole("dialog", { name: "Use the newer invite?" });
    expect(
      within(dialog).getByText(
        "This invite link was replaced by a newer invite for this workspace. Continue with the updated invite now?",
      ),
    ).toBeTruthy();
    await app.user.click(within(dialog).getByRole("button", { name: "Use Newer Invite" }));
    await waitFor(() =>
      expect(app.location().search).toEqual({ inviteToken: "inv-2", email: "bo@acme.test" }),
    );
  });
});

describe("InvitationRecoveryDialog", () => {
  it.each([
    [() => json(200, { message: "Sent 2 invitations." }), "Sent 2 invitations."],
    [() => json(200, {}), "If any active invitations exist for that email, they will be re-sent shortly."],
  ])("re-sends invitations for the typed email", async (respond, message) => {
    const services = fakeServices({ "POST /invitations/recover": respond });
    const app = renderApp("/login");
    await app.user.type(await screen.findByLabelText("Email address"), "Bo@Acme.test");
    await app.user.click(
      screen.getByRole("button", { name: "Need us to re-send your workspace invitations?" }),
    );
    const dialog = await screen.findByRole("dialog", { name: "Re-send workspace invitations" });
    const field = within(dialog).getByLabelText("Email address") as HTMLInputElement;
    expect(field.value).toBe("Bo@Acme.test");
    await app.user.click(within(dialog).getByRole("button", { name: "Re-send invitations" }));
    expect(await within(dialog).findByText(message)).toBeTruthy();
    expect(services.find("POST", "/invitations/recover")[0].body).toEqual({ email: "Bo@Acme.test" });
    await app.user.click(within(dialog).getByRole("button", { name: "Sign in with this email" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(app.location().search).toEqual({ email: "bo@acme.test" });
  });

  it.each([
    [() => json(429, { error: "Slow down" }), "Slow down"],
    [
      () => Promise.reject(new TypeError("offline")),
      "Can't reach Quorvel. Check your connection and try again.",
    ],
  ])("shows a failure inside the dialog", async (respond, message) => {
    fakeServices({ "POST /invitations/recover": respond });
    const app = renderApp("/login");
    await app.user.click(
      await screen.findByRole("button", { name: "Need us to re-send your workspace invitations?" }),
    );
    const dialog = await screen.findByRole("dialog");
    const send = within(dialog).getByRole("button", { name: "Re-send invitations" }) as HTMLButtonElement;
    expect(send.disabled).toBe(true);
    await app.user.type(within(dialog).getByLabelText("Email address"), "bo@acme.test");
    await app.user.click(send);
    expect((await within(dialog).findByRole("alert")).textContent).toBe(message);
  });
});

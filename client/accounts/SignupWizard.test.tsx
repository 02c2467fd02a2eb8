import { renderApp } from "@client/testing/app";
import { fakeServices, json, makeToken, nowSeconds, signedIn } from "@client/testing/fixtures";
import { screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";

const invitation = (extra: Record<string, unknown> = {}) => ({
  valid: true,
  email: "guest@acme.test",
  organizationName: "Acme",
  organizationId: "org-acme",
  inviterName: "Dana",
  userExists: false,
  alreadyMember: false,
  replacedByNewerInvitation: false,
  ...extra,
});

async function fillProfile(app: ReturnType<typeof renderApp>) {
  await screen.findByRole("heading", { name: "Set up your profile" });
  await app.user.type(screen.getByLabelText("First name"), "Ada");
  await app.user.type(screen.getByLabelText("Last name"), "Lovelace");
  await app.user.type(screen.getByLabelText("Password"), "Secret1!");
  await app.user.type(screen.getByLabelText("Confirm password"), "Secret1!");
  await app.user.click(screen.getByRole("button", { name: "Continue" }));
}

describe("SignupWizard", () => {
  it("holds on an address that may already have access until the email changes", async () => {
    const services = fakeServices({
      "POST /auth/email-preflight": (r) =>
        json(
          200,
          (r.body as { email: string }).email === "old@acme.test"
            ? { next: "account_access", message: "Known" }
            : { next: "signup" },
        ),
    });
    const app = renderApp("/signup");
    const email = await screen.findByLabelText("Email address");
    await app.user.type(email, "Old@Acme.test");
    await app.user.click(screen.getByRole("button", { name: "Continue" }));
    await screen.findByText("This email may already have access to Quorvel");
    await app.user.click(screen.getByRole("button", { name: "Continue" }));
    expect(services.find("POST", "/auth/email-preflight")).toHaveLength(1);
    await app.user.clear(email);
    await app.user.type(email, "new@acme.test");
    expect(screen.queryByText("This email may already have access to Quorvel")).toBeNull();
    await app.user.click(screen.getByRole("button", { name: "Continue" }));
    await screen.findByRole("heading", { name: "Set up your profile" });
  });

  it("returns to the workspace step with join chosen when the name is taken", async () => {
    fakeServices({
      "POST /auth/email-preflight": json(200, { next: "signup" }),
      "POST /auth/organization-name-preflight": json(200, { slug: "acme", valid: true, available: true }),
      "POST /auth/signup": json(409, { error: "Taken here", code: "organization_name_taken" }),
    });
    const app = renderApp("/signup");
    await app.user.type(await screen.findByLabelText("Email address"), "ada@acme.test");
    await app.user.click(screen.getByRole("button", { name: "Continue" }));
    await fillProfile(app);
    await app.user.click(await screen.findByRole("button", { name: /^Create a new workspace/ }));
    await app.user.type(screen.getByLabelText("Organization name"), "Acme");
    await app.user.click(screen.getByRole("button", { name: /^1-5/ }));
    await app.user.click(screen.getByRole("button", { name: "Create workspace" }));
    await screen.findByRole("heading", { name: "Tell us about yourself" });
    await app.user.click(screen.getByRole("button", { name: "Continue" }));
    await screen.findByRole("heading", { name: "Join an existing workspace" });
    expect(screen.getByText("Taken here")).toBeTruthy();
    expect(
      screen.getByRole("button", { name: /^Join an existing workspace/ }).getAttribute("aria-pressed"),
    ).toBe("true");
  });

  it("locks the invited email, skips the workspace step and signs up with the invitation", async () => {
    const token = makeToken({ sub: "u-new", orgId: "org-acme", exp: nowSeconds() + 3600 });
    const services = fakeServices({
      "GET /invitations/validate/inv-1": json(200, invitation()),
      "POST /auth/signup": json(201, { token, userId: "u-new", orgId: "org-acme", orgName: "Acme" }),
      "GET /billing/access": json(200, { allowed: true, requiresPlanSelection: false }),
      "POST /invitations/send": json(200, { sent: 0, results: [], failed: [] }),
    });
    const app = renderApp("/signup?inviteToken=inv-1");
    const email = (await screen.findByLabelText("Email address")) as HTMLInputElement;
    expect(email.readOnly).toBe(true);
    expect(email.value).toBe("guest@acme.test");
    await app.user.click(screen.getByRole("button", { name: "Continue" }));
    await fillProfile(app);
    await screen.findByRole("heading", { name: "Tell us about yourself" });
    await app.user.click(screen.getByRole("button", { name: "Back" }));
    await screen.findByRole("heading", { name: "Set up your profile" });
    await app.user.click(screen.getByRole("button", { name: "Continue" }));
    await app.user.click(await screen.findByRole("button", { name: "Continue" }));
    await screen.findByRole("heading", { name: "Invite your team" });
    const sent = services.find("POST", "/auth/signup")[0].body as Record<string, unknown>;
    expect(sent).toMatchObject({ email: "guest@acme.test", invitationToken: "inv-1" });
    expect(sent).not.toHaveProperty("orgName");
    // Validated on load, on leaving Profile twice, and before signing up.
    expect(services.find("GET", "/invitations/validate/inv-1").length).toBeGreaterThanOrEqual(3);
    for (let i = 0; i < 9; i++)
      await app.user.click(screen.getByRole("button", { name: "Add another teammate" }));
    expect((screen.getByRole("button", { name: "Add another teammate" }) as HTMLButtonElement).disabled).toBe(
      true,
    );
    await app.user.click(screen.getByRole("button", { name: "Get started" }));
    await app.settled("/");
    expect(localStorage.getItem("token")).toBe(token);
  });

  it("shows Log in to Continue for an invitee who has an account", async () => {
    fakeServices({ "GET /invitations/validate/inv-2": json(200, invitation({ userExists: true })) });
    const app = renderApp("/signup?inviteToken=inv-2&flow=acceptInvite");
    await screen.findByText("This invitation is for your existing account in Acme");
    await app.user.click(screen.getByRole("button", { name: "Log in to continue" }));
    const at = await app.settled("/login");
    expect(at.search).toMatchObject({ inviteToken: "inv-2", email: "guest@acme.test" });
  });
});

describe("CreateWorkspaceDialog", () => {
  async function toPlanStep(app: ReturnType<typeof renderApp>) {
    const dialog = await screen.findByRole("dialog");
    await app.user.type(within(dialog).getByLabelText("Organization name"), "Second Co");
    await app.user.click(within(dialog).getByRole("button", { name: /^6-20/ }));
    await app.user.click(within(dialog).getByRole("button", { name: "Create workspace" }));
    return dialog;
  }

  it("keeps the dialog open with the session-expired notice on a 401", async () => {
    signedIn();
    fakeServices({
      "POST /auth/organization-name-preflight": json(200, {
        slug: "second-co",
        valid: true,
        available: true,
      }),
      "POST /organizations": json(401, { error: "Unauthorized" }),
    });
    const app = renderApp("/select-workspace");
    await app.user.click(await screen.findByRole("button", { name: "Create new workspace" }));
    const dialog = await toPlanStep(app);
    await within(dialog).findByText("Your session expired. Sign in again and then retry this action.");
    expect(screen.getByRole("dialog")).toBeTruthy();
  });

  it("says so when the free plan cannot be activated", async () => {
    signedIn();
    const token = makeToken({ sub: "user-1", orgId: "org-2", exp: nowSeconds() + 3600 });
    fakeServices({
      "POST /auth/organization-name-preflight": json(200, {
        slug: "second-co",
        valid: true,
        available: true,
      }),
      "POST /organizations": json(201, { orgId: "org-2", orgName: "Second Co", token }),
      "GET /api/billing/plans": json(200, {
        plans: [{ id: "hacker", name: "Hacker", price: 0, isFree: true }],
      }),
      "POST /billing/checkout": json(500, {}),
    });
    const app = renderApp("/select-workspace");
    await app.user.click(await screen.findByRole("button", { name: "Create new workspace" }));
    const dialog = await toPlanStep(app);
    await app.user.click(await within(dialog).findByRole("button", { name: /Hacker/ }));
    await within(dialog).findByText("Failed to activate free plan");
    expect(localStorage.getItem("orgId")).toBe("org-2");
    await waitFor(() => expect(within(dialog).queryByText("Invite your team")).toBeNull());
  });
});

// Running a workspace's membership from its settings, live for two people: an
// invitation sent from the dialog, the invitee joining through the mailed token,
// their row appearing for the owner, and a removal that sends them out at once.
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import { demoAccounts } from "./support/accounts";
import { launchBrowser, type UserWindow } from "./support/browser";
import { type ApiSession, openSignedIn, signInViaApi } from "./support/session";

let run = 0;
const unique = () => `${Date.now().toString(36)}${run++}`;

async function core<T>(path: string, body: unknown, token?: string): Promise<{ status: number; body: T }> {
  const response = await fetch(`${inject("coreUrl")}${path}`, {
    method: "POST",
    headers: { "content-type": "application/json", ...(token ? { authorization: `Bearer ${token}` } : {}) },
    body: JSON.stringify(body),
  });
  return { status: response.status, body: (await response.json()) as T };
}

/** A new owner with a workspace of their own on the free plan. */
async function founder(): Promise<ApiSession> {
  const stamp = unique();
  const signup = await core<ApiSession>("/auth/signup", {
    email: `owner-${stamp}@members.test`,
    password: "Str0ng-pass!",
    firstName: "Olga",
    lastName: "Owner",
    orgName: `Members ${stamp}`,
    timezone: "UTC",
  });
  if (signup.status !== 201) throw new Error(`sign-up answered ${signup.status}`);
  const plan = await core(
    "/billing/checkout",
    { planId: "hacker", returnUrl: `${inject("clientOrigin")}/` },
    signup.body.token,
  );
  if (plan.status !== 200) throw new Error(`free plan answered ${plan.status}`);
  return signup.body;
}

async function mailedInviteToken(email: string): Promise<string> {
  const response = await fetch(`${inject("coreUrl")}/dev/outbox?to=${encodeURIComponent(email)}`);
  const { messages } = (await response.json()) as {
    messages: Array<{ kind: string; data?: { inviteToken?: string } }>;
  };
  const token = messages.find((m) => m.kind === "invitation")?.data?.inviteToken;
  if (!token) throw new Error(`no invitation was mailed to ${email}`);
  return token;
}

describe("workspace membership from the settings dialog", () => {
  let browser: Browser;
  let owner: UserWindow;

  beforeAll(async () => {
    browser = await launchBrowser();
    owner = await openSignedIn(browser, await founder(), "/");
    await owner.page.getByRole("navigation", { name: "Workspace" }).waitFor();
  });
  afterAll(async () => {
    await browser?.close();
  });

  it("invites, sees the invitee join live, and a removal sends them out at once", async () => {
    const page = owner.page;
    const invitee = `Newcomer-${unique()}@Members.test`;
    const address = invitee.toLowerCase();
    await page.getByRole("navigation", { name: "Workspace" }).getByRole("button").first().click();
    await page.getByRole("menuitem", { name: "Invite members" }).click();
    const dialog = page.getByRole("dialog", { name: "Organization Settings" });
    await dialog.getByLabel("Email 1").fill(invitee);
    await dialog.getByRole("button", { name: "Send Invitation" }).click();
    await dialog.getByText("Invitation sent", { exact: true }).waitFor();
    await dialog.getByText(address).first().waitFor();

    const inviteToken = await mailedInviteToken(address);
    const joined = await core<ApiSession>("/auth/signup", {
      email: address,
      password: "Str0ng-pass!",
      firstName: "Nico",
      lastName: "Newcomer",
      timezone: "UTC",
      invitationToken: inviteToken,
    });
    expect(joined.status).toBe(201);
    const guest = await openSignedIn(browser, joined.body, "/");
    await guest.page.getByRole("navigation", { name: "Workspace" }).waitFor();

    // The owner's open members tab follows without a reload.
    const row = dialog.locator(`[data-member="${address}"]`);
    await row.getByText("Nico Newcomer").waitFor();
    await row.getByRole("button", { name: "Remove" }).click();
    await page.getByRole("button", { name: "Remove member" }).click();
    await dialog.getByText("Nico Newcomer was removed from the workspace.").waitFor();
    await guest.page.waitForURL(/\/onboarding\/no-org/);
  });

  it("an admin approves an access request, which mails the requester an invitation", async () => {
    const adminSession = await signInViaApi(demoAccounts.oneWorkspace);
    const requester = `asker-${unique()}@members.test`;
    const asked = await core("/workspace-access/request", {
      email: requester,
      workspaceIdentifier: adminSession.orgId,
    });
    expect(asked.status).toBe(200);
    const admin = await openSignedIn(browser, adminSession, "/");
    const page = admin.page;
    await page.getByRole("navigation", { name: "Workspace" }).getByRole("button").first().click();
    await page.getByRole("menuitem", { name: "Invite members" }).click();
    const requests = page.getByRole("region", { name: "Workspace Access Requests" });
    await requests.getByText(requester).waitFor();
    await requests.locator("li", { hasText: requester }).getByRole("button", { name: "Approve" }).click();
    await page.getByText(`Invitation sent to ${requester}.`).waitFor();
    expect(await mailedInviteToken(requester)).toBeTruthy();
  });
});

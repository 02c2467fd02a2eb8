// Running a workspace's membership from its settings, live for two people: an
// invitation sent from the dialog, the invitee signing up through the mailed link,
// their row appearing for the owner, a removal that sends them out at once, a
// transfer of ownership both windows follow, a new name seen by the others, the name a
// removed member's messages keep, and an invitation waiting for someone with no workspace.
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import { demoAccounts, submitSignIn } from "./support/accounts";
import { launchBrowser, newUserWindow, type UserWindow } from "./support/browser";
import { type ApiSession, channelNamed, chatRequest, openSignedIn, signInViaApi } from "./support/session";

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

type Member = ApiSession & { email: string };

/** A new owner with a workspace of their own on the free plan. */
async function founder(): Promise<Member> {
  const stamp = unique();
  const email = `owner-${stamp}@members.test`;
  const signup = await core<ApiSession>("/auth/signup", {
    email,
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
  return { ...signup.body, email };
}

interface InvitationMail {
  kind: string;
  body: string;
  data?: { inviteToken?: string; inviteUrl?: string };
}

async function mailedInvitation(email: string): Promise<InvitationMail & { data: { inviteToken: string } }> {
  const response = await fetch(`${inject("coreUrl")}/dev/outbox?to=${encodeURIComponent(email)}`);
  const { messages } = (await response.json()) as { messages: InvitationMail[] };
  const mail = messages.find((m) => m.kind === "invitation");
  if (!mail?.data?.inviteToken) throw new Error(`no invitation was mailed to ${email}`);
  return mail as InvitationMail & { data: { inviteToken: string } };
}

const mailedInviteToken = async (email: string) => (await mailedInvitation(email)).data.inviteToken;

/** Someone the owner invited, who signed up with the invitation (the journeys that need one). */
async function joinedMember(owner: ApiSession, firstName: string, lastName: string): Promise<Member> {
  const email = `${firstName.toLowerCase()}-${unique()}@members.test`;
  const sent = await core("/invitations/send", { orgId: owner.orgId, emails: [email] }, owner.token);
  if (sent.status !== 200) throw new Error(`invitation answered ${sent.status}`);
  const joined = await core<ApiSession>("/auth/signup", {
    email,
    password: "Str0ng-pass!",
    firstName,
    lastName,
    timezone: "UTC",
    invitationToken: await mailedInviteToken(email),
  });
  if (joined.status !== 201) throw new Error(`sign-up answered ${joined.status}`);
  return { ...joined.body, email };
}

/** Opens the settings dialog on its members tab from the workspace menu. */
async function openMembersTab(page: UserWindow["page"]) {
  await page.getByRole("navigation", { name: "Workspace" }).getByRole("button").first().click();
  await page.getByRole("menuitem", { name: "Invite members" }).click();
  const dialog = page.getByRole("dialog", { name: "Organization Settings" });
  await dialog.getByRole("region", { name: "Members", exact: true }).waitFor();
  return dialog;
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

  it("invites, the invitee signs up through the mailed link and shows up live, and a removal sends them out", async () => {
    const page = owner.page;
    const invitee = `Newcomer-${unique()}@Members.test`;
    const address = invitee.toLowerCase();
    const dialog = await openMembersTab(page);
    await dialog.getByLabel("Email 1").fill(invitee);
    await dialog.getByRole("button", { name: "Send Invitation" }).click();
    await dialog.getByText("Invitation sent", { exact: true }).waitFor();
    await dialog.getByText(address).first().waitFor();

    // The mail carries a link to the client; the invitee has no account yet.
    const mail = await mailedInvitation(address);
    const link = `${inject("clientOrigin")}/?inviteToken=${mail.data.inviteToken}&flow=acceptInvite`;
    expect(mail.data.inviteUrl).toBe(link);
    expect(mail.body).toContain(link);
    const guest = await newUserWindow(browser);
    await guest.page.goto(link);
    await guest.page.waitForURL(/\/signup\?/);
    await expect.poll(() => guest.page.getByLabel("Email address").inputValue()).toBe(address);
    await guest.page.getByRole("button", { name: "Continue" }).click();
    await guest.page.getByRole("heading", { name: "Set up your profile" }).waitFor();
    await guest.page.getByLabel("First name").fill("Nico");
    await guest.page.getByLabel("Last name").fill("Newcomer");
    await guest.page.getByLabel("Password", { exact: true }).fill("Str0ng-pass!");
    await guest.page.getByLabel("Confirm password").fill("Str0ng-pass!");
    await guest.page.getByRole("button", { name: "Continue" }).click();
    await guest.page.getByRole("navigation", { name: "Workspace" }).waitFor();
    expect(guest.console.join("\n")).not.toContain(mail.data.inviteToken);

    // The owner's open members tab follows without a reload.
    const row = dialog.locator(`[data-member="${address}"]`);
    await row.getByText("Nico Newcomer").waitFor();
    await row.getByRole("button", { name: "Remove" }).click();
    await page.getByRole("button", { name: "Remove member" }).click();
    await dialog.getByText("Nico Newcomer was removed from the workspace.").waitFor();
    await guest.page.waitForURL(/\/onboarding\/no-org/);
    await guest.context.close();
  });

  it("transfers ownership: the old owner becomes admin, and both windows follow", async () => {
    const boss = await founder();
    const mate = await joinedMember(boss, "Tara", "Taker");
    const bossWindow = await openSignedIn(browser, boss, "/");
    const mateWindow = await openSignedIn(browser, mate, "/");
    const bossDialog = await openMembersTab(bossWindow.page);
    const mateDialog = await openMembersTab(mateWindow.page);
    const mateSeesBoss = mateDialog.locator(`[data-member="${boss.email}"]`);
    await mateSeesBoss.getByText("Owner", { exact: true }).waitFor();
    expect(await mateSeesBoss.getByRole("button").count()).toBe(0);

    const bossSeesMate = bossDialog.locator(`[data-member="${mate.email}"]`);
    await bossSeesMate.getByRole("button", { name: "Transfer ownership" }).click();
    await bossWindow.page
      .getByRole("dialog", { name: "Transfer ownership to Tara Taker?" })
      .getByRole("button", { name: "Transfer ownership" })
      .click();
    await bossDialog.getByText("Tara Taker is now the workspace owner.").waitFor();
    await bossSeesMate.getByText("Owner", { exact: true }).waitFor();
    await bossDialog.locator(`[data-member="${boss.email}"]`).getByText("Admin", { exact: true }).waitFor();
    await expect.poll(() => bossSeesMate.getByRole("button").count()).toBe(0);
    // The new owner's open tab, without a reload: they may now manage the old owner.
    await mateSeesBoss.getByText("Admin", { exact: true }).waitFor();
    await mateSeesBoss.getByRole("button", { name: "Make member" }).waitFor();
    await bossWindow.context.close();
    await mateWindow.context.close();
  });

  it("a new display name reaches the other member's window live", async () => {
    const boss = await founder();
    const mate = await joinedMember(boss, "Nico", "Namer");
    const general = await channelNamed(boss, "general");
    await chatRequest(mate, "POST", `/channels/${general}/messages`, { text: "<p>hello from Nico</p>" });
    const bossWindow = await openSignedIn(browser, boss, `/?channelId=${general}`);
    const timeline = bossWindow.page.getByRole("main");
    const sidebar = bossWindow.page.getByRole("navigation", { name: "Workspace" });
    await timeline.getByText("hello from Nico").waitFor();
    await timeline.getByText("Nico Namer", { exact: true }).first().waitFor();
    await sidebar.getByText("Nico Namer").waitFor();

    const mateWindow = await openSignedIn(browser, mate, "/");
    await mateWindow.page.getByRole("button", { name: /^Account menu/ }).click();
    await mateWindow.page.getByRole("menuitem", { name: "Profile" }).click();
    const panel = mateWindow.page.getByRole("dialog", { name: "Profile" });
    await panel.getByRole("button", { name: "Edit Profile" }).click();
    await panel.getByLabel("First Name").fill("Nina");
    await panel.getByRole("button", { name: "Save Changes" }).click();
    await panel.getByText("Profile updated successfully!").waitFor();

    // The other window shows the new name as the message's author and in the member list.
    await timeline.getByText("Nina Namer", { exact: true }).first().waitFor();
    await sidebar.getByText("Nina Namer").waitFor();
    expect(await timeline.getByText("Nico Namer").count()).toBe(0);
    await bossWindow.context.close();
    await mateWindow.context.close();
  });

  it("a removed member's old messages keep their name for the others", async () => {
    const boss = await founder();
    const mate = await joinedMember(boss, "Remy", "Leaver");
    const watcher = await joinedMember(boss, "Wanda", "Watcher");
    const general = await channelNamed(boss, "general");
    await chatRequest(mate, "POST", `/channels/${general}/messages`, { text: "<p>remember me</p>" });
    const bossWindow = await openSignedIn(browser, boss, `/?channelId=${general}`);
    const authorOf = (window: UserWindow) =>
      window.page.getByRole("main").locator("[data-message-id]").filter({ hasText: "remember me" });
    await authorOf(bossWindow).getByText("Remy Leaver").waitFor();

    const removed = await fetch(`${inject("coreUrl")}/orgs/${boss.orgId}/memberships/${mate.userId}`, {
      method: "DELETE",
      headers: { authorization: `Bearer ${boss.token}` },
    });
    expect(removed.status).toBe(200);
    // Someone who first sees the message now, and the window that knew the name, reloaded.
    const watcherWindow = await openSignedIn(browser, watcher, `/?channelId=${general}`);
    await bossWindow.page.reload();
    for (const window of [watcherWindow, bossWindow]) {
      await authorOf(window).getByText("Remy Leaver").waitFor();
      expect(await authorOf(window).getByText(mate.userId.slice(0, 8)).count()).toBe(0);
    }
    await bossWindow.context.close();
    await watcherWindow.context.close();
  });

  it("someone removed and invited again sees the invitation when signing in, and joins", async () => {
    const boss = await founder();
    const mate = await joinedMember(boss, "Ivy", "Again");
    const removed = await fetch(`${inject("coreUrl")}/orgs/${boss.orgId}/memberships/${mate.userId}`, {
      method: "DELETE",
      headers: { authorization: `Bearer ${boss.token}` },
    });
    expect(removed.status).toBe(200);
    const sent = await core("/invitations/send", { orgId: boss.orgId, emails: [mate.email] }, boss.token);
    expect(sent.status).toBe(200);

    const guest = await newUserWindow(browser);
    await guest.open("/login");
    await submitSignIn(guest.page, mate.email, "Str0ng-pass!");
    await guest.page.waitForURL(/\/onboarding\/no-org/);
    const card = guest.page.getByRole("listitem").filter({ hasText: "Invited by Olga Owner" });
    await card.waitFor();
    expect(await guest.page.getByText("No active workspaces yet").count()).toBe(0);
    await card.getByRole("button", { name: "Join workspace" }).click();
    await guest.page.getByRole("navigation", { name: "Workspace" }).waitFor();
    await expect.poll(() => guest.page.evaluate(() => localStorage.getItem("orgId"))).toBe(boss.orgId);
    await guest.context.close();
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

import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import { launchBrowser, newUserWindow, pathOf } from "./support/browser";
import { type ApiSession, chatRequest, openSignedIn } from "./support/session";

let browser: Browser;
let run = 0;

beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const unique = () => `${Date.now().toString(36)}${run++}`;

/** Walks the wizard's new-workspace flow up to the plan screen. */
async function signUpWithNewWorkspace(page: Page, workspace: string, invite = false) {
  const email = `founder-${unique()}@rocket.test`;
  await page.getByLabel("Email address").fill(email);
  await page.getByRole("button", { name: "Continue" }).click();
  await page.getByRole("heading", { name: "Set up your profile" }).waitFor();
  await page.getByLabel("First name").fill("Ada");
  await page.getByLabel("Last name").fill("Lovelace");
  await page.getByLabel("Password", { exact: true }).fill("Str0ng-pass!");
  await page.getByLabel("Confirm password").fill("Str0ng-pass!");
  await page.getByRole("button", { name: "Continue" }).click();
  await page.getByRole("heading", { name: "Create or join a workspace" }).waitFor();
  await page.getByRole("button", { name: /^Create a new workspace/ }).click();
  await page.getByLabel("Organization name").fill(workspace);
  await page.getByText("Workspace URL is available").waitFor();
  await page.getByRole("button", { name: /^1-5/ }).click();
  await page.getByRole("button", { name: "Create workspace" }).click();
  await page.getByRole("heading", { name: "Tell us about yourself" }).waitFor();
  await page.getByRole("button", { name: "Engineering" }).click();
  await page.getByRole("button", { name: "Continue" }).click();
  await page.getByRole("heading", { name: "Invite your team" }).waitFor();
  if (invite) await inviteWithOneTypo(page);
  await page.getByRole("button", { name: "Get started" }).click();
  await page.getByRole("heading", { name: "Choose your plan" }).waitFor();
  expect(pathOf(page)).toBe("/select-plan");
  return email;
}

/** A mistyped address holds the invite step until it is corrected; the summary then waits. */
async function inviteWithOneTypo(page: Page) {
  const stamp = unique();
  await page.getByLabel("Teammate email 1").fill(`mate-${stamp}@rocket.test`);
  await page.getByRole("button", { name: "Add another teammate" }).click();
  const second = page.getByLabel("Teammate email 2");
  await second.fill(`typo-${stamp}@rocket`);
  await page.getByRole("button", { name: "Send 1 invitation & continue" }).click();
  await page.getByText("Invalid email format").waitFor();
  expect(await second.evaluate((field) => field === document.activeElement)).toBe(true);
  expect(await page.getByRole("heading", { name: "Invite your team" }).count()).toBe(1);
  await second.fill(`typo-${stamp}@rocket.test`);
  await page.getByRole("button", { name: "Send 2 invitations & continue" }).click();
  await page.getByRole("heading", { name: "Invitations sent!" }).waitFor();
  await page.getByText("2 invitations sent successfully").waitFor();
}

/** A new person whose first workspace is on the free plan, made through the core service. */
async function founderWithWorkspace(): Promise<ApiSession> {
  const core = inject("coreUrl");
  const stamp = unique();
  const response = await fetch(`${core}/auth/signup`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({
      email: `second-${stamp}@rocket.test`,
      password: "Str0ng-pass!",
      firstName: "Grace",
      lastName: "Hopper",
      orgName: `First ${stamp}`,
      timezone: "UTC",
    }),
  });
  if (response.status !== 201) throw new Error(`sign-up answered ${response.status}`);
  const session = (await response.json()) as ApiSession;
  const free = await fetch(`${core}/billing/checkout`, {
    method: "POST",
    headers: { "content-type": "application/json", authorization: `Bearer ${session.token}` },
    body: JSON.stringify({ planId: "hacker", returnUrl: `${inject("clientOrigin")}/` }),
  });
  if (!free.ok) throw new Error(`free plan answered ${free.status}`);
  return session;
}

async function storedSession(page: Page): Promise<ApiSession> {
  return page.evaluate(() => ({
    token: localStorage.getItem("token") ?? "",
    userId: localStorage.getItem("userId") ?? "",
    orgId: localStorage.getItem("orgId") ?? undefined,
  }));
}

describe("signing up and paying for a plan", () => {
  it("a new person creates a workspace, pays on the provider's page and lands in general", async () => {
    const user = await newUserWindow(browser);
    await user.open("/signup");
    const email = await signUpWithNewWorkspace(user.page, `Rocket ${unique()}`);
    // Nothing of the password stays in the page's storage.
    const stored = await user.page.evaluate(() => JSON.stringify({ ...localStorage, ...sessionStorage }));
    expect(stored).not.toContain("Str0ng-pass!");
    expect(stored).not.toContain(email);

    const pro = user.page.locator('[data-plan="pro"]');
    await pro.getByText("% OFF").waitFor();
    await pro.getByRole("button", { name: "Get Started" }).click();
    await user.page.waitForURL(`${inject("coreUrl")}/billing/stand-in/checkout/**`);
    await user.page.getByText("Pro plan, $29/month").waitFor();
    await user.page.getByRole("button", { name: "Pay now" }).click();

    await user.page.waitForURL("**/payment-verification");
    await user.page.getByRole("heading", { name: "Payment Successful!" }).waitFor();
    // Written before the window left for the provider, in this tab's session storage.
    expect(await user.page.evaluate(() => sessionStorage.getItem("checkoutPlanId"))).toBe("pro");
    await user.page.getByRole("button", { name: "Continue to App" }).click();
    await user.page.getByRole("navigation", { name: "Workspace" }).waitFor();
    const session = await storedSession(user.page);
    const { channels } = await chatRequest<{ channels: Array<{ id: string; name: string }> }>(
      session,
      "GET",
      "/channels",
    );
    const general = channels.find((c) => c.name === "general");
    expect(general).toBeTruthy();
    await user.page.waitForURL(new RegExp(`channelId=${general?.id}`));
    await user.context.close();
  });

  it("cancelling on the provider's page returns to plan selection", async () => {
    const user = await newUserWindow(browser);
    await user.open("/signup");
    await signUpWithNewWorkspace(user.page, `Cancel ${unique()}`, true);
    await user.page.locator('[data-plan="business"]').getByRole("button", { name: "Get Started" }).click();
    await user.page.getByRole("button", { name: "Cancel" }).click();
    await user.page.waitForURL("**/payment-verification");
    await user.page.getByRole("heading", { name: "Payment cancelled. You have not been charged." }).waitFor();
    // A cancel is no failure: no reasons for one, and one way back to the plans.
    expect(await user.page.getByText("Payment Failed").count()).toBe(0);
    expect(await user.page.getByText("Insufficient funds in the account").count()).toBe(0);
    await user.page.getByRole("button", { name: "Back to Plans" }).click();
    await user.page.getByRole("heading", { name: "Choose your plan" }).waitFor();
    expect(pathOf(user.page)).toBe("/select-plan");
    await user.context.close();
  });

  it("a signed-in user creates a second workspace with the free plan", async () => {
    // A person of their own: the demo accounts' workspace counts are what other journeys expect.
    const session = await founderWithWorkspace();
    const user = await openSignedIn(browser, session, "/");
    await user.page.getByRole("button", { name: "Add Organization" }).click();
    const dialog = user.page.getByRole("dialog");
    await dialog.getByRole("heading", { name: "Create your workspace" }).waitFor();
    const name = `Second ${unique()}`;
    await dialog.getByLabel("Organization name").fill(name);
    await dialog.getByRole("button", { name: /^6-20/ }).click();
    await dialog.getByRole("button", { name: "Create workspace" }).click();
    await dialog.getByRole("heading", { name: "Select Plan" }).waitFor();
    await dialog.locator('[data-plan="hacker"]').click();
    await dialog.getByRole("heading", { name: "Invite your team" }).waitFor();
    await dialog.getByRole("button", { name: "Get started" }).click();
    await user.page.getByRole("navigation", { name: "Workspace" }).waitFor();
    await user.page.waitForURL(/channelId=/);
    const after = await storedSession(user.page);
    expect(after.orgId).toBeTruthy();
    expect(after.orgId).not.toBe(session.orgId);
    expect(pathOf(user.page)).toBe("/");
    await user.context.close();
  });
});

// A person connects GitHub through the provider's page, routes one repository's pushes to
// #general, and another person sees the pushes arrive live as a bot message with blocks;
// removing the route stops them, and a crafted return with someone else's state is refused.
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import { demoAccounts } from "./support/accounts";
import { launchBrowser, type UserWindow } from "./support/browser";
import {
  type ApiSession,
  channelNamed,
  chatRequest,
  openSignedIn,
  signInViaApi,
  switchViaApi,
} from "./support/session";

describe("app connections and routes", () => {
  let browser: Browser;
  let owner: UserWindow;
  let watcher: UserWindow;
  let sessionOwner: ApiSession;
  let sessionWatcher: ApiSession;
  let general: string;

  beforeAll(async () => {
    browser = await launchBrowser();
    sessionOwner = await signInViaApi(demoAccounts.oneWorkspace);
    const watcher1 = await signInViaApi(demoAccounts.twoWorkspaces);
    sessionWatcher = await switchViaApi(watcher1, sessionOwner.orgId ?? "");
    general = await channelNamed(sessionOwner, "general");
  });
  afterAll(async () => {
    await owner?.context.close();
    await watcher?.context.close();
    await browser?.close();
  });

  const push = (summary: string) =>
    chatRequest<{ delivered: number }>(sessionOwner, "POST", "/dev/apps/github/events", {
      event: "push",
      resourceId: "101",
      summary,
    });

  it("connects GitHub, routes pushes to #general, and the other person sees them live", async () => {
    owner = await openSignedIn(browser, sessionOwner, "/?view=apps");
    const page = owner.page;
    await page.getByRole("button", { name: "Connect GitHub" }).click();
    await page.waitForURL(`${inject("chatUrl")}/apps/stand-in/github/authorize**`);
    await page.getByRole("button", { name: "Authorise" }).click();
    await page.getByText("GitHub connection is ready. Create a route next.").waitFor();
    // The callback's parameters leave the address.
    expect(page.url()).not.toContain("installation_id");
    expect(await page.evaluate(() => sessionStorage.getItem("quorvel.github.installState"))).toBeNull();

    await page.getByRole("button", { name: "Add new route" }).click();
    await page.getByLabel("Destination channel").selectOption(general);
    await page.getByText("acme/web").waitFor();
    await page.getByRole("checkbox", { name: /acme\/api/ }).uncheck();
    await page.getByRole("checkbox", { name: "Pull requests" }).uncheck();
    await page.getByRole("checkbox", { name: "Issues" }).uncheck();
    await page.getByRole("button", { name: "Save route" }).click();
    await page.getByText("GitHub route saved.").waitFor();
    await page.getByText("#general").first().waitFor();

    watcher = await openSignedIn(browser, sessionWatcher, `/?channelId=${general}`);
    await watcher.page.getByRole("navigation", { name: "Workspace" }).waitFor();
    const summary = `Journey push ${Date.now().toString(36)}`;
    expect((await push(summary)).delivered).toBe(1);
    const row = watcher.page.locator("main [data-message-id]").filter({ hasText: summary });
    await row.waitFor();
    await row.getByText("GitHub: push in acme/web").waitFor();

    await page.getByRole("button", { name: "Remove route" }).click();
    await page.getByText("GitHub route removed.").waitFor();
    expect((await push(`${summary} again`)).delivered).toBe(0);
  });

  it("refuses a crafted return carrying another person's state", async () => {
    // The watcher starts and authorises an installation of their own...
    const started = await chatRequest<{ installUrl: string; state: string }>(
      sessionWatcher,
      "POST",
      "/apps/github/install-url",
    );
    const action = `${inject("chatUrl")}/apps/stand-in/github/authorize/${started.state}/allow`;
    const back = await (await fetch(action, { method: "POST" })).text();
    const installationId = /installation_id=(\d+)/.exec(back)?.[1];
    expect(installationId).toBeTruthy();
    // ...and the owner is lured to a return address made from it.
    const before = await chatRequest<{ installations: unknown[] }>(
      sessionOwner,
      "GET",
      "/apps/installations",
    );
    const page = owner.page;
    await page.goto(
      `${inject("clientOrigin")}/?view=apps&installation_id=${installationId}&setup_action=install&state=${started.state}`,
    );
    await page.getByRole("alert").getByText("Invalid or expired installation state").waitFor();
    const after = await chatRequest<{ installations: unknown[] }>(sessionOwner, "GET", "/apps/installations");
    expect(after.installations.length).toBe(before.installations.length);
  });
});

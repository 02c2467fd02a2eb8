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

  /** Authorises one app through the stand-in's page and completes it, as the client would. */
  async function connectViaApi(session: ApiSession, segment: string) {
    const started = await chatRequest<{ state: string }>(session, "POST", `/apps/${segment}/install-url`);
    const action = `${inject("chatUrl")}/apps/stand-in/${segment}/authorize/${started.state}/allow`;
    const back = (await (await fetch(action, { method: "POST" })).text()).replaceAll("&amp;", "&");
    const value = (name: string) => new RegExp(`[?&#]${name}=([^&#"]+)`).exec(back)?.[1] ?? "";
    const proof =
      segment === "github"
        ? { installationId: value("installation_id") }
        : segment === "trello"
          ? { token: value("token") }
          : { code: value("code") };
    return chatRequest<{ id: string }>(session, "POST", `/apps/${segment}/complete`, {
      state: started.state,
      ...proof,
    });
  }

  it("lays out several connections from the default window down to the narrow layout", async () => {
    const segments = ["github", "google-drive", "google-calendar", "vercel", "railway", "trello"];
    const first = await connectViaApi(sessionOwner, "github");
    for (const segment of segments) await connectViaApi(sessionOwner, segment);
    // Authorising an account again renews its connection: GitHub is still one.
    const { installations } = await chatRequest<{ installations: Array<{ id: string; provider: string }> }>(
      sessionOwner,
      "GET",
      "/apps/installations",
    );
    expect(installations.filter((i) => i.id === first.id)).toHaveLength(1);
    const page = owner.page;
    await page.goto(`${inject("clientOrigin")}/?view=apps`);
    await page.getByRole("tab", { name: `Connections ${installations.length}` }).waitFor();
    for (const width of [1100, 960, 800, 640]) {
      await page.setViewportSize({ width, height: 860 });
      await page.locator('[data-provider="trello"]').getByRole("button", { name: "Remove" }).waitFor();
      const faults = await page.evaluate(() => {
        const out: string[] = [];
        const screen = document.querySelector('[data-testid="apps-screen"]') as HTMLElement;
        if (screen.scrollWidth > screen.clientWidth) out.push("the screen scrolls sideways");
        const root = document.scrollingElement as HTMLElement;
        if (root.scrollWidth > root.clientWidth) out.push("the page scrolls sideways");
        for (const card of document.querySelectorAll<HTMLElement>("article[data-provider]")) {
          const box = card.getBoundingClientRect();
          for (const button of card.querySelectorAll("button")) {
            const r = button.getBoundingClientRect();
            if (r.left < box.left - 0.5 || r.right > box.right + 0.5 || r.bottom > box.bottom + 0.5)
              out.push(`${card.dataset.provider}: "${button.textContent}" leaves its card`);
            if (button.scrollWidth > button.clientWidth + 1)
              out.push(`${card.dataset.provider}: "${button.textContent}" is clipped`);
          }
          for (const name of card.querySelectorAll<HTMLElement>("span[title]")) {
            const line = Number.parseFloat(getComputedStyle(name).lineHeight) || 20;
            if (name.getBoundingClientRect().height > line * 1.5) out.push(`${name.title} wraps`);
          }
        }
        return out;
      });
      expect(faults, `at ${width} px`).toEqual([]);
    }
    await page.setViewportSize({ width: 1280, height: 860 });
  });

  it("says in a sentence which app a denied authorisation left unconnected", async () => {
    const page = owner.page;
    await page.goto(`${inject("clientOrigin")}/?view=apps`);
    await page
      .locator('[data-provider="vercel"]')
      .getByRole("button", { name: "Add Vercel connection" })
      .click();
    await page.waitForURL(`${inject("chatUrl")}/apps/stand-in/vercel/authorize**`);
    await page.getByRole("button", { name: "Deny" }).click();
    await page.getByRole("alert").getByText("Vercel was not connected: access was denied.").waitFor();
    expect(page.url()).not.toContain("error=");
    expect(await page.getByText("access_denied").count()).toBe(0);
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

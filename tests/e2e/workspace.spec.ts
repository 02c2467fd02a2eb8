// Two people in the demo workspace, live: messages, unread badges, reactions,
// edits and deletions, switching workspaces, and hostile content that runs nothing.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import { demoAccounts } from "./support/accounts";
import { launchBrowser, type UserWindow } from "./support/browser";
import {
  type ApiSession,
  channelNamed,
  chatRequest,
  openSignedIn,
  postMessage,
  signInViaApi,
  switchViaApi,
} from "./support/session";

interface Workspace {
  id: string;
  name: string;
}

async function workspaces(session: ApiSession): Promise<Workspace[]> {
  const response = await fetch(`${inject("coreUrl")}/user/orgs`, {
    headers: { authorization: `Bearer ${session.token}` },
  });
  return ((await response.json()) as { orgs: Workspace[] }).orgs;
}

function timeline(page: Page) {
  return page.getByRole("main");
}

function messageItem(page: Page, id: string) {
  return page.locator(`[data-message-id="${id}"]`).first();
}

const HOSTILE = [
  "<p>one</p><script>window.pwned = 1</script>",
  '<img src="x" onerror="window.pwned = 2"><p>two</p>',
  '<p><a href="javascript:window.pwned=3">three</a></p>',
  "<svg><script>window.pwned = 4</script></svg><p>four</p>",
  '<noscript><p title="</noscript><img src=x onerror=window.pwned=5>">five</p></noscript>',
  '<form id="location"><input name="cookie"></form><p>six</p>',
];

describe("the workspace screen, live for two people", () => {
  let browser: Browser;
  let a: UserWindow;
  let b: UserWindow;
  let sessionA: ApiSession;
  let sessionB: ApiSession;
  let main: Workspace;
  let general: string;
  let random: string;

  beforeAll(async () => {
    browser = await launchBrowser();
    const demo1 = await signInViaApi(demoAccounts.twoWorkspaces);
    const orgs = await workspaces(demo1);
    sessionB = await signInViaApi(demoAccounts.oneWorkspace);
    const bOrg = sessionB.orgId;
    main = orgs.find((o) => o.id === bOrg) ?? orgs[0];
    sessionA = await switchViaApi(demo1, main.id);
    general = await channelNamed(sessionA, "general");
    random = await channelNamed(sessionA, "random");
    a = await openSignedIn(browser, sessionA, "/");
    b = await openSignedIn(browser, sessionB, "/");
    for (const user of [a, b]) {
      await user.page.getByRole("navigation", { name: "Workspace" }).waitFor();
      await user.page.waitForURL(new RegExp(`channelId=${general}`));
    }
  });
  afterAll(async () => {
    await browser?.close();
  });

  it("shows another person's message live and raises a badge in a channel not open", async () => {
    const text = `Hello from B ${Date.now()}`;
    await postMessage(sessionB, general, `<p>${text}</p>`);
    await timeline(a.page).getByText(text).waitFor();

    const elsewhere = `Over in random ${Date.now()}`;
    await postMessage(sessionB, random, `<p>${elsewhere}</p>`);
    const channels = a.page.getByRole("region", { name: "Channels" });
    // Other journeys write in other channels of the same workspace: only random's badge counts.
    await channels
      .getByRole("button", { name: /random/ })
      .getByTitle(/\d+ unread/)
      .waitFor();
    expect(await channels.getByRole("button", { name: /random/ }).textContent()).toMatch(/random\d+/);
  });

  it("counts a message in the channel left for Home as unread, and reads it on return", async () => {
    const sidebar = a.page.getByRole("navigation", { name: "Workspace" });
    await sidebar.getByRole("button", { name: "Home", exact: true }).click();
    await a.page.waitForURL(/view=home/);
    const text = `While A is home ${Date.now()}`;
    await postMessage(sessionB, general, `<p>${text}</p>`);
    const row = a.page.getByRole("region", { name: "Channels" }).getByRole("button", { name: /general/ });
    await row.getByTitle(/\d+ unread/).waitFor();
    expect(await row.locator(".truncate.font-semibold").textContent()).toBe("general");

    await row.click();
    await timeline(a.page).getByText(text).waitFor();
    await row.getByTitle(/\d+ unread/).waitFor({ state: "detached" });
    // The service holds it read too: a fresh list shows no count.
    await expect
      .poll(async () => {
        const { channels } = await chatRequest<{ channels: Array<{ id: string; unread_count: number }> }>(
          sessionA,
          "GET",
          "/channels",
        );
        return channels.find((c) => c.id === general)?.unread_count;
      })
      .toBe(0);
  });

  it("carries a reaction, an edit and a deletion to the other person", async () => {
    const text = `React to me ${Date.now()}`;
    const id = await postMessage(sessionB, general, `<p>${text}</p>`);
    const item = messageItem(a.page, id);
    await item.getByText(text).waitFor();
    // The list glides to a new last message; a pointer placed mid-glide lands on another row.
    await expect
      .poll(async () => {
        const before = (await item.boundingBox())?.y;
        await a.page.waitForTimeout(100);
        return before !== undefined && before === (await item.boundingBox())?.y;
      })
      .toBe(true);
    await item.hover();
    await item.getByRole("button", { name: "React 👍" }).click();
    await messageItem(b.page, id).locator('button[title="1 person reacted"]').waitFor();

    await chatRequest(sessionB, "POST", `/channels/${general}/messages/${id}/edit`, {
      text: `<p>${text} (changed)</p>`,
    });
    await timeline(a.page).getByText(`${text} (changed)`).waitFor();
    await chatRequest(sessionB, "DELETE", `/channels/${general}/messages/${id}`);
    await timeline(a.page).getByText(`${text} (changed)`).waitFor({ state: "detached" });
  });

  it("renders hostile messages without running anything", async () => {
    for (const html of HOSTILE) await postMessage(sessionB, general, html);
    for (const user of [a, b]) {
      await timeline(user.page).getByText("six").waitFor();
      const verdict = await user.page.evaluate(() => ({
        pwned: (window as { pwned?: unknown }).pwned ?? null,
        scripts: document.querySelectorAll("main .message-body :is(script, img, svg, form, iframe, style)")
          .length,
        jsLinks: [...document.querySelectorAll("main .message-body a")].filter((l) =>
          l.getAttribute("href")?.startsWith("javascript"),
        ).length,
      }));
      expect(verdict).toEqual({ pwned: null, scripts: 0, jsLinks: 0 });
    }
  });

  it("shows only the new workspace's channels after a switch", async () => {
    const other = (await workspaces(sessionA)).find((o) => o.id !== main.id);
    expect(other).toBeDefined();
    await a.page.getByRole("button", { name: `Switch to ${other?.name}` }).click();
    const channels = a.page.getByRole("region", { name: "Channels" });
    await a.page.waitForFunction((id) => localStorage.getItem("orgId") === id, other?.id);
    await a.page.getByRole("button", { name: other?.name }).first().waitFor();
    await expect
      .poll(async () => (await channels.getByRole("button", { name: "random" }).count()) === 0)
      .toBe(true);
    const otherSession = await switchViaApi(sessionA, other?.id ?? "");
    const { channels: expected } = await chatRequest<{ channels: Array<{ name: string; is_dm: boolean }> }>(
      otherSession,
      "GET",
      "/channels",
    );
    for (const c of expected.filter((c) => !c.is_dm))
      await channels.getByText(c.name, { exact: true }).waitFor();
  });
});

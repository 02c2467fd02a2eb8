// Two people in one thread and one poll: replies, edits and deletes reach the other person's
// panel and the parent's reply count live, votes re-draw the other person's tally, and a
// hostile reply is shown as harmless text.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { demoAccounts } from "./support/accounts";
import { launchBrowser, type UserWindow } from "./support/browser";
import { type OwnServices, startOwnServices } from "./support/ownServices";
import type { ApiSession } from "./support/session";

const PARENT = "release checklist";
const POLL = "Where should the team offsite be?";

function parentRow(page: Page) {
  return page.locator("main [data-message-id]").filter({ hasText: PARENT }).first();
}

function panel(page: Page) {
  return page.getByRole("complementary", { name: "Thread" });
}

function reply(page: Page, text: string) {
  return panel(page).locator("[data-reply-id]").filter({ hasText: text });
}

async function openThread(page: Page): Promise<void> {
  await parentRow(page)
    .getByRole("button", { name: /\d+ repl(y|ies)/ })
    .click();
  await panel(page).getByText("Original message").waitFor();
}

async function replyInThread(page: Page, text: string): Promise<void> {
  await panel(page).getByRole("textbox", { name: "Reply in thread..." }).click();
  await page.keyboard.type(text);
  await panel(page).getByRole("button", { name: "Send" }).click();
}

async function summaryOf(page: Page): Promise<string | null> {
  return parentRow(page)
    .getByRole("button", { name: /\d+ repl(y|ies)/ })
    .textContent();
}

function pollRow(page: Page, option: string) {
  return page
    .locator("main [data-message-id]")
    .filter({ hasText: POLL })
    .locator('[data-part="poll-option"]')
    .filter({ hasText: option });
}

describe("threads and polls, live for two people", () => {
  let browser: Browser;
  let a: UserWindow;
  let b: UserWindow;
  let sessionA: ApiSession;
  let sessionB: ApiSession;
  let own: OwnServices;

  beforeAll(async () => {
    browser = await launchBrowser();
    // Services of its own: other journeys post to #general, which would page the parent away.
    own = await startOwnServices("threads");
    sessionB = await own.signIn(demoAccounts.oneWorkspace);
    const twoWorkspaces = await own.signIn(demoAccounts.twoWorkspaces);
    const switched = await own.call<{ token: string; orgId: string }>(
      "core",
      twoWorkspaces,
      "POST",
      "/auth/switch-org",
      {
        orgId: sessionB.orgId ?? "",
      },
    );
    sessionA = { ...twoWorkspaces, token: switched.token, orgId: switched.orgId };
    a = await own.window(browser, sessionA);
    b = await own.window(browser, sessionB);
    for (const user of [a, b]) await user.open("/");
    for (const user of [a, b]) await parentRow(user.page).waitFor();
  });
  afterAll(async () => {
    await browser?.close();
    await own?.close();
  });

  it("carries replies, an edit and a delete to the other person and keeps the count", async () => {
    const stamp = Date.now();
    expect(await summaryOf(a.page)).toContain("2 replies");
    await openThread(a.page);
    await reply(a.page, "I'll take the changelog.").waitFor();
    await openThread(b.page);

    await replyInThread(b.page, `from B ${stamp}`);
    await reply(a.page, `from B ${stamp}`).waitFor();
    await expect.poll(() => summaryOf(a.page), { timeout: 5000 }).toContain("3 replies");

    await replyInThread(a.page, `from A ${stamp}`);
    await reply(b.page, `from A ${stamp}`).waitFor();
    for (const user of [a, b])
      await expect.poll(() => summaryOf(user.page), { timeout: 5000 }).toContain("4 replies");

    // By id: the text the filter looks for changes while editing.
    const mineId = await reply(a.page, `from A ${stamp}`).getAttribute("data-reply-id");
    const mine = panel(a.page).locator(`[data-reply-id="${mineId}"]`);
    await mine.hover();
    await mine.getByRole("button", { name: "Edit reply" }).click();
    await mine.getByRole("textbox", { name: "Edit reply..." }).click();
    await a.page.keyboard.press("Control+a");
    await a.page.keyboard.type(`edited by A ${stamp}`);
    await mine.getByRole("button", { name: "Save" }).click();
    const edited = reply(b.page, `edited by A ${stamp}`);
    await edited.waitFor();
    expect(await edited.textContent()).toContain("(edited)");

    const changed = reply(a.page, `edited by A ${stamp}`);
    await changed.hover();
    await changed.getByRole("button", { name: "Delete reply" }).click();
    const dialog = a.page.getByRole("dialog", { name: "Delete Reply" });
    await dialog.getByRole("button", { name: "Delete" }).click();
    for (const user of [a, b]) {
      await reply(user.page, `edited by A ${stamp}`).waitFor({ state: "detached" });
      await expect.poll(() => summaryOf(user.page), { timeout: 5000 }).toContain("3 replies");
    }
  });

  it("keeps a reply written offline as sending and sends it once back online", async () => {
    const text = `written offline ${Date.now()}`;
    await a.context.setOffline(true);
    await replyInThread(a.page, text);
    const mine = reply(a.page, text);
    await mine.waitFor();
    // Attempts go by while offline; the reply never turns into one to retry by hand.
    await a.page.waitForTimeout(2500);
    expect(await mine.getByRole("button", { name: "Retry" }).count()).toBe(0);
    await a.context.setOffline(false);
    await reply(b.page, text).waitFor();
    await expect.poll(() => mine.getAttribute("data-reply-id")).not.toMatch(/^temp-thread-/);
    expect(await reply(b.page, text).count()).toBe(1);
  });

  it("shows a hostile reply as text and runs nothing", async () => {
    const { channels } = await own.call<{ channels: Array<{ id: string; name: string }> }>(
      "chat",
      sessionB,
      "GET",
      "/channels",
    );
    const general = channels.find((c) => c.name === "general")?.id;
    const parentId = await parentRow(a.page).getAttribute("data-message-id");
    const stamp = Date.now();
    await own.call("chat", sessionB, "POST", `/channels/${general}/threads`, {
      parentMessageId: parentId,
      text: `<p>hostile ${stamp}</p><img src="x" onerror="window.__pwned=1"><script>window.__pwned=2</script><a href="javascript:window.__pwned=3">go</a>`,
    });
    const shown = reply(a.page, `hostile ${stamp}`);
    await shown.waitFor();
    expect(await shown.locator("img, script").count()).toBe(0);
    const link = shown.locator("a", { hasText: "go" });
    if ((await link.count()) > 0)
      expect((await link.getAttribute("href")) ?? "").not.toMatch(/^javascript:/i);
    expect(await a.page.evaluate(() => (window as { __pwned?: number }).__pwned)).toBeUndefined();
  });

  it("carries a vote on the seeded poll to the other person's tally", async () => {
    const berlinA = pollRow(a.page, "Berlin");
    const berlinB = pollRow(b.page, "Berlin");
    await berlinB.waitFor();
    const before = await berlinB.locator('[data-part="tally"]').textContent();
    await berlinA.getByRole("button", { name: "Vote" }).click();
    await expect
      .poll(() => berlinB.locator('[data-part="tally"]').textContent(), { timeout: 5000 })
      .not.toBe(before);
    expect(await berlinB.locator('[data-part="tally"]').textContent()).toMatch(/\(1 vote\)$/);
    await expect.poll(() => berlinA.getByRole("button").textContent(), { timeout: 5000 }).toBe("Voted");
    expect(await berlinB.locator("[data-filled]").count()).toBeGreaterThan(0);
  });

  it("draws the seeded app message from its blocks", async () => {
    await b.page
      .getByRole("region", { name: "Channels" })
      .getByRole("button", { name: /design/ })
      .click();
    const app = b.page.locator("main [data-message-id]").filter({ hasText: "#42 Windowed timeline" });
    await app.waitFor();
    expect(await app.locator('[data-part="app-title"]').textContent()).toBe("GitHub");
    expect(await app.getByRole("link", { name: "View pull request" }).getAttribute("href")).toBe(
      "https://github.com/quorvel/desktop/pull/42",
    );
    expect(await app.locator('[data-block-type="context"] code').textContent()).toBe("main");
    expect(await b.page.getByText("cannot show yet").count()).toBe(0);
  });
});

// What concerns a person, live: Activity shows a mention and a reaction as they happen and
// opens the channel at the message; Home counts pins and bookmarks; a post with a heading
// and a list is written, commented on by someone else, and hostile post content runs nothing.
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import { demoAccounts } from "./support/accounts";
import type { UserWindow } from "./support/browser";
import { launchBrowser } from "./support/browser";
import { type ApiSession, chatRequest, openSignedIn, signInViaApi, switchViaApi } from "./support/session";

async function coreRequest<T>(session: ApiSession, method: string, path: string, body?: unknown): Promise<T> {
  const response = await fetch(`${inject("coreUrl")}${path}`, {
    method,
    headers: {
      authorization: `Bearer ${session.token}`,
      ...(body === undefined ? {} : { "content-type": "application/json" }),
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!response.ok) throw new Error(`${method} ${path} answered ${response.status}`);
  return (await response.json()) as T;
}

describe("activity, home and posts", () => {
  let browser: Browser;
  let a: UserWindow;
  let b: UserWindow;
  let sessionA: ApiSession;
  let sessionB: ApiSession;
  let general: string;

  beforeAll(async () => {
    browser = await launchBrowser();
    sessionB = await signInViaApi(demoAccounts.oneWorkspace);
    sessionA = await switchViaApi(await signInViaApi(demoAccounts.twoWorkspaces), sessionB.orgId ?? "");
    const { channels } = await chatRequest<{ channels: { id: string; name: string }[] }>(
      sessionA,
      "GET",
      "/channels",
    );
    general = channels.find((c) => c.name === "general")?.id ?? "";
    a = await openSignedIn(browser, sessionA, "/?view=activity");
    b = await openSignedIn(browser, sessionB, "/?view=home");
    await a.page.getByRole("heading", { name: "Activity" }).waitFor();
  });
  afterAll(async () => {
    await browser?.close();
  });

  it("shows a mention and a reaction live and opens the mention at its message", async () => {
    const stamp = Date.now();
    const { page } = a;
    const mine = await chatRequest<{ message: { id: number } }>(
      sessionA,
      "POST",
      `/channels/${general}/messages`,
      {
        text: `<p>Dana's note ${stamp}</p>`,
      },
    );
    const mention = await chatRequest<{ message: { id: number } }>(
      sessionB,
      "POST",
      `/channels/${general}/messages`,
      {
        text: `<p>Look <span data-type="mention" class="mention" data-id="${sessionA.userId}" data-label="Dana Reyes" data-mention-suggestion-char="@">@Dana Reyes</span> ${stamp}</p>`,
      },
    );
    await chatRequest(sessionB, "POST", `/channels/${general}/reactions`, {
      messageId: mine.message.id,
      emoji: "🎉",
      op: "add",
    });

    const mentionRow = page
      .locator("[data-activity-id]", { hasText: `${stamp}` })
      .filter({ hasText: "mentioned you" });
    const reactionRow = page
      .locator("[data-activity-id]", { hasText: "reacted 🎉" })
      .filter({ hasText: `${stamp}` });
    await mentionRow.waitFor({ timeout: 10_000 });
    await reactionRow.waitFor({ timeout: 10_000 });
    expect(await mentionRow.getByText("#general").count()).toBe(1);

    await mentionRow.click();
    await expect.poll(() => new URL(page.url()).searchParams.get("channelId")).toBe(general);
    const landed = page.locator(`main [data-message-id="${mention.message.id}"]`);
    await expect.poll(() => landed.getAttribute("data-highlighted"), { timeout: 10_000 }).toBe("true");
    expect(await landed.isVisible()).toBe(true);
    // The jump's parameter goes once it has run, so a reload does not jump again.
    await expect.poll(() => new URL(page.url()).searchParams.get("messageId")).toBe(null);
  });

  it("counts pins and bookmarks on Home", async () => {
    const stamp = Date.now();
    const { page } = a;
    const { message } = await chatRequest<{ message: { id: number } }>(
      sessionA,
      "POST",
      `/channels/${general}/messages`,
      {
        text: `<p>Keep this ${stamp}</p>`,
      },
    );
    const before = await chatRequest<{ bookmarks: unknown[] }>(sessionA, "GET", "/bookmarks");
    await chatRequest(sessionA, "POST", `/channels/${general}/pins`, { messageId: message.id });
    await chatRequest(sessionA, "POST", "/bookmarks", { channelId: general, messageId: message.id });

    await page.getByRole("button", { name: "Home", exact: true }).click();
    await page.getByRole("heading", { name: "Home" }).waitFor();
    const pins = page.getByRole("tabpanel").locator("[data-saved-message]");
    await pins.filter({ hasText: `Keep this ${stamp}` }).waitFor();
    expect(await page.getByTestId("pins-count").textContent()).toBe(String(await pins.count()));
    expect(await page.getByTestId("bookmarks-count").textContent()).toBe(String(before.bookmarks.length + 1));

    await page.getByRole("tab", { name: /Bookmarks/ }).click();
    const saved = page.getByRole("tabpanel").getByRole("button", { name: new RegExp(`Keep this ${stamp}`) });
    await saved.click();
    await expect.poll(() => new URL(page.url()).searchParams.get("channelId")).toBe(general);
    await page.locator(`main [data-message-id="${message.id}"]`).waitFor();
  });

  it("writes a post with a heading and a list that the other person comments on", async () => {
    const stamp = Date.now();
    const { page } = a;
    await page.getByRole("button", { name: "Home", exact: true }).click();
    await page.getByRole("tab", { name: /Posts/ }).click();
    await page.getByRole("button", { name: "New Post" }).click();
    const dialog = page.getByRole("dialog", { name: "Create New Post" });
    await dialog.getByLabel("Title").fill(`Plan ${stamp}`);
    const editor = dialog.getByRole("textbox", { name: "Content" });
    await dialog.getByRole("button", { name: "Heading 1" }).waitFor();
    await editor.click();
    await dialog.getByRole("button", { name: "Heading 1" }).click();
    await page.keyboard.type("Goals");
    await page.keyboard.press("Enter");
    await dialog.getByRole("button", { name: "Bullet List" }).click();
    await page.keyboard.type("first");
    await page.keyboard.press("Enter");
    await page.keyboard.type("second");
    await dialog.getByRole("button", { name: "Create Post" }).click();
    await dialog.waitFor({ state: "detached" });

    const card = page.getByRole("button", { name: new RegExp(`Plan ${stamp}`) });
    await card.click();
    const content = page.getByTestId("post-content");
    expect(await content.locator("h1").textContent()).toBe("Goals");
    expect(await content.locator("ul li").allTextContents()).toEqual(["first", "second"]);

    // The other person finds it in their own Posts tab and comments.
    await b.page.reload();
    await b.page.getByRole("tab", { name: /Posts/ }).click();
    await b.page.getByRole("button", { name: new RegExp(`Plan ${stamp}`) }).click();
    await b.page.getByRole("textbox", { name: "Add a comment..." }).fill(`Looks good ${stamp}`);
    await b.page.getByRole("button", { name: "Post", exact: true }).click();
    await b.page.getByText(`Looks good ${stamp}`).waitFor();
    // Only the author has the post's menu.
    expect(await b.page.getByRole("button", { name: "Post actions" }).count()).toBe(0);

    await page.getByRole("button", { name: "Back to Posts" }).click();
    await card.click();
    await page.getByText(`Looks good ${stamp}`).waitFor();
    expect(await page.getByRole("heading", { name: "Comments (1)" }).count()).toBe(1);
  });

  it("runs nothing from hostile post content", async () => {
    const stamp = Date.now();
    await coreRequest(sessionB, "POST", "/posts", {
      title: `Hostile ${stamp}`,
      content:
        '<h2>Hello</h2><img src=x onerror="window.pwned=1"><script>window.pwned=2</script>' +
        '<p onmouseover="window.pwned=3">hover <a href="javascript:window.pwned=4">me</a></p>' +
        '<iframe srcdoc="<script>parent.pwned=5</script>"></iframe>',
    });
    const { page } = a;
    await page.getByRole("button", { name: "Back to Posts" }).click();
    await page.reload();
    await page.getByRole("tab", { name: /Posts/ }).click();
    const card = page.getByRole("button", { name: new RegExp(`Hostile ${stamp}`) });
    expect(await card.locator("img, script").count()).toBe(0);
    await card.click();
    const content = page.getByTestId("post-content");
    await content.getByText("hover").hover();
    await content.getByText("me").click();
    expect(await content.locator("h2").textContent()).toBe("Hello");
    expect(await content.locator("img, script, iframe, [onmouseover], a[href]").count()).toBe(0);
    expect(await page.evaluate(() => (window as { pwned?: number }).pwned)).toBeUndefined();
  });
});

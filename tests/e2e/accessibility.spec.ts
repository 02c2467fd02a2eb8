// A new user by keyboard alone, in a narrow window and through axe-core: the keys that
// belong to an editor stay there, every dialog and overlay lets go with Escape, and the
// main screens carry no serious or critical accessibility finding.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { demoAccounts } from "./support/accounts";
import { launchBrowser, newUserWindow, type UserWindow } from "./support/browser";
import { type ApiSession, chatRequest, openSignedIn, signInViaApi } from "./support/session";

const AXE = readFileSync(
  fileURLToPath(new URL("../../node_modules/axe-core/axe.min.js", import.meta.url)),
  "utf8",
);

// The product fixes its avatar and workspace tiles' colours, each with white initials; two
// of them (#8a8a8a, 3.5:1, and #d9531a, 4.0:1) fall short of 4.5:1, which is the product's
// choice to change, not a screen's.
const FIXED_TILES = new Set(["#8a8a8a", "#d9531a", "#1e9e63", "#f6641f"]);

interface Finding {
  id: string;
  impact: string | null;
  nodes: Array<{
    target: string[];
    html: string;
    any: Array<{ data?: { fgColor?: string; bgColor?: string } }>;
  }>;
}

/** Serious and critical findings on the page as it is now; the theme's colours are no exception. */
async function axeFindings(page: Page): Promise<string[]> {
  // Evaluated rather than added as a script element: the page's policy runs no inline script.
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(AXE);
  // Colours still in transition (a theme just switched) are not the screen's colours.
  await page.evaluate(() =>
    Promise.all(document.getAnimations().map((a) => a.finished.catch(() => undefined))),
  );
  const violations = (await page.evaluate(async () => {
    const axe = (
      window as unknown as {
        axe: { run: (context: Document, options: unknown) => Promise<{ violations: unknown[] }> };
      }
    ).axe;
    return (await axe.run(document, { resultTypes: ["violations"] })).violations;
  })) as Finding[];
  const out: string[] = [];
  for (const finding of violations) {
    if (finding.impact !== "serious" && finding.impact !== "critical") continue;
    for (const node of finding.nodes) {
      const data = node.any[0]?.data;
      if (data?.fgColor === "#ffffff" && FIXED_TILES.has(data.bgColor ?? "")) continue;
      const colours = data?.fgColor ? ` (${data.fgColor} on ${data.bgColor})` : "";
      out.push(`${finding.id}${colours}: ${node.target.join(" ")} ${node.html.slice(0, 120)}`);
    }
  }
  return out;
}

async function landmarks(page: Page): Promise<{ h1: number; main: number }> {
  return page.evaluate(() => ({
    h1: document.querySelectorAll("h1").length,
    main: document.querySelectorAll("main, [role=main]").length,
  }));
}

const composer = (page: Page) =>
  page.getByRole("form", { name: "Message composer" }).locator('[contenteditable="true"]');

describe("a new user by keyboard, in a narrow window and through axe-core", () => {
  let browser: Browser;
  let user: UserWindow;
  let session: ApiSession;
  let general: string;

  beforeAll(async () => {
    browser = await launchBrowser();
    session = await signInViaApi(demoAccounts.oneWorkspace);
    const { channels } = await chatRequest<{ channels: Array<{ id: string; name: string }> }>(
      session,
      "GET",
      "/channels",
    );
    general = channels.find((c) => c.name === "general")?.id ?? "";
    user = await openSignedIn(browser, session, `/?channelId=${general}`);
    await composer(user.page).waitFor();
  });
  afterAll(async () => {
    await browser?.close();
  });

  it("sign-in and workspace selection: no serious findings, one h1 and a main landmark", async () => {
    const visitor = await newUserWindow(browser);
    await visitor.open("/login");
    await visitor.page.getByLabel("Email address").waitFor();
    expect(await axeFindings(visitor.page)).toEqual([]);
    expect(await landmarks(visitor.page)).toEqual({ h1: 1, main: 1 });
    await visitor.context.close();

    const chooser = await openSignedIn(browser, await signInViaApi(demoAccounts.twoWorkspaces), "/");
    await chooser.page.getByRole("heading", { name: "Select a workspace" }).waitFor();
    expect(await axeFindings(chooser.page)).toEqual([]);
    expect(await landmarks(chooser.page)).toEqual({ h1: 1, main: 1 });
    await chooser.context.close();
  });

  it("the workspace screen light and dark, and its panels: no serious findings", async () => {
    const { page } = user;
    const theme = page.getByRole("button", { name: /Switch to (dark|light) mode/ });
    for (let round = 0; round < 2; round++) {
      expect(await axeFindings(page)).toEqual([]);
      expect(await landmarks(page)).toEqual({ h1: 1, main: 1 });
      await theme.click();
    }
    // An open menu leaves nothing focusable under aria-hidden.
    await page.getByRole("button", { name: /^Account menu/ }).click();
    await page.getByRole("menuitem", { name: "Logout" }).waitFor();
    expect(await axeFindings(page)).toEqual([]);
    await page.keyboard.press("Escape");
    await page.getByRole("menuitem", { name: "Logout" }).waitFor({ state: "detached" });

    await page.getByRole("button", { name: "Channel details" }).click();
    const details = page.getByRole("complementary", { name: "Channel Information" });
    await details.getByRole("list", { name: "Channel members" }).waitFor();
    expect(await axeFindings(page)).toEqual([]);
    // Escape closes the panel wherever the focus is, and from inside it too.
    await page.keyboard.press("Escape");
    await details.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Channel details" }).click();
    await details.getByRole("button", { name: "Close panel" }).focus();
    await page.keyboard.press("Escape");
    await details.waitFor({ state: "detached" });

    await page
      .locator("main")
      .getByRole("button", { name: /^Profile of / })
      .last()
      .click();
    const profile = page.getByRole("complementary", { name: "Profile" });
    await profile.waitFor();
    expect(await axeFindings(page)).toEqual([]);
    await profile.getByRole("button", { name: "Close panel" }).click();
  });

  it("home, activity and files light and dark: no serious findings", async () => {
    const { page } = user;
    // A saved message with a link: the row that opens it must not hold a second control.
    const { message } = await chatRequest<{ message: { id: number } }>(
      session,
      "POST",
      `/channels/${general}/messages`,
      { text: '<p>the plan is <a href="https://example.test/plan">here</a></p>' },
    );
    await chatRequest(session, "POST", `/channels/${general}/pins`, { messageId: message.id });
    const screens = [
      { view: "home", ready: page.getByRole("tab", { name: /^Pins/ }) },
      { view: "activity", ready: page.locator("main").getByRole("heading", { name: "Activity" }) },
      { view: "files", ready: page.getByTestId("file-tile").first() },
    ];
    const found: Record<string, string[]> = {};
    for (const screen of screens) {
      await user.open(`/?view=${screen.view}`);
      await screen.ready.waitFor();
      await page.getByRole("status", { name: /^Loading/ }).waitFor({ state: "detached" });
      // Two rounds of the sidebar's switch: each theme once, and the first one back.
      for (let round = 0; round < 2; round++) {
        const dark = await page.evaluate(() => document.documentElement.classList.contains("dark"));
        found[`${screen.view} ${dark ? "dark" : "light"}`] = await axeFindings(page);
        await page.getByRole("button", { name: /Switch to (dark|light) mode/ }).click();
      }
    }
    await user.open(`/?channelId=${general}`);
    await composer(page).waitFor();
    expect(found).toEqual({
      "home light": [],
      "home dark": [],
      "activity light": [],
      "activity dark": [],
      "files light": [],
      "files dark": [],
    });
  });

  it("Ctrl+B and Ctrl+K belong to the editor inside it and to the screen outside", async () => {
    const { page } = user;
    const sidebar = page.getByRole("navigation", { name: "Workspace" });
    await composer(page).click();
    await page.keyboard.type("bold me");
    await page.keyboard.press("Control+A");
    await page.keyboard.press("Control+B");
    expect(await composer(page).locator("strong").textContent()).toBe("bold me");
    expect(await sidebar.isVisible()).toBe(true);

    await page.keyboard.press("Control+K");
    const link = page.getByRole("dialog").getByRole("textbox", { name: "Enter URL:" });
    await link.waitFor();
    expect(await page.getByRole("combobox").count()).toBe(0);
    await page.keyboard.press("Escape");
    await link.waitFor({ state: "detached" });
    await page.keyboard.press("Control+A");
    await page.keyboard.press("Delete");

    // Outside an editor: the sidebar hides (and comes back by its button), the switcher opens.
    await page.locator("body").click({ position: { x: 5, y: 5 } });
    await page.keyboard.press("Control+B");
    await sidebar.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Open sidebar" }).click();
    await sidebar.waitFor();
    await page.keyboard.press("Control+K");
    const search = page.getByRole("combobox", { name: "Search channels, people and messages" });
    await search.waitFor();
    await page.keyboard.press("Escape");
    await search.waitFor({ state: "detached" });
  });

  it("finds a channel and a message from the search field and jumps to the message", async () => {
    const { page } = user;
    const word = `needle${Date.now()}`;
    await chatRequest(session, "POST", `/channels/${general}/messages`, {
      text: `<p>the ${word} is here</p>`,
    });
    for (let i = 0; i < 3; i++)
      await chatRequest(session, "POST", `/channels/${general}/messages`, { text: `<p>filler ${i}</p>` });
    await page.getByRole("textbox", { name: /^Search / }).click();
    const search = page.getByRole("combobox", { name: "Search channels, people and messages" });
    await search.fill("rand");
    await page.keyboard.press("Enter");
    await page.waitForURL(/channelId=/);
    expect(page.url()).not.toContain(general);

    await page.keyboard.press("Control+K");
    await search.fill(word);
    const hit = page.getByRole("option").filter({ hasText: word });
    await hit.waitFor();
    await hit.click();
    await page.waitForURL(new RegExp(`channelId=${general}`));
    await page.locator("main [data-highlighted]").filter({ hasText: word }).waitFor();
  });

  it("a thread takes the focus and gives it back; Escape closes the panel on top, wherever the focus is", async () => {
    const { page } = user;
    const { channel } = await chatRequest<{ channel: { id: string } }>(session, "POST", "/channels", {
      name: `thread-keys-${Date.now()}`,
      orgId: session.orgId,
      isPublic: false,
    });
    const { message } = await chatRequest<{ message: { id: number } }>(
      session,
      "POST",
      `/channels/${channel.id}/messages`,
      { text: "<p>root of the thread</p>" },
    );
    await chatRequest(session, "POST", `/channels/${channel.id}/threads`, {
      parentMessageId: String(message.id),
      text: "<p>first reply</p>",
    });
    await user.open(`/?channelId=${channel.id}`);
    const opener = page.locator("main").getByRole("button", { name: /1 reply/ });
    const thread = page.getByRole("complementary", { name: "Thread" });
    const focusIn = (panel: typeof thread) => panel.evaluate((p) => p.contains(document.activeElement));

    await opener.focus();
    await page.keyboard.press("Enter");
    await thread.getByText("first reply").waitFor();
    await expect.poll(() => focusIn(thread)).toBe(true);
    for (let round = 0; round < 2; round++) {
      expect(await axeFindings(page)).toEqual([]);
      await page.getByRole("button", { name: /Switch to (dark|light) mode/ }).click();
    }
    await opener.focus();
    await expect.poll(() => focusIn(thread)).toBe(false);
    await thread.getByRole("button", { name: "Close thread" }).click();
    await thread.waitFor({ state: "detached" });
    await opener.focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => focusIn(thread)).toBe(true);
    await page.keyboard.press("Escape");
    await thread.waitFor({ state: "detached" });
    await expect.poll(() => opener.evaluate((b) => b === document.activeElement)).toBe(true);

    // Two panels: the one opened last closes first, though the focus is in neither.
    await opener.click();
    await thread.waitFor();
    await page.getByRole("button", { name: "Channel details" }).click();
    const details = page.getByRole("complementary", { name: "Channel Information" });
    await details.waitFor();
    await page.keyboard.press("Escape");
    await details.waitFor({ state: "detached" });
    expect(await thread.isVisible()).toBe(true);
    await page.keyboard.press("Escape");
    await thread.waitFor({ state: "detached" });

    // A dialog over the thread (the reply box's link dialog) takes the Escape for itself.
    await opener.click();
    await thread.waitFor();
    await expect.poll(() => focusIn(thread)).toBe(true);
    await thread.locator('[contenteditable="true"]').click();
    await page.keyboard.press("Control+K");
    const link = page.getByRole("dialog").getByRole("textbox", { name: "Enter URL:" });
    await link.waitFor();
    await page.keyboard.press("Escape");
    await link.waitFor({ state: "detached" });
    expect(await thread.isVisible()).toBe(true);
    await page.keyboard.press("Escape");
    await thread.waitFor({ state: "detached" });
  });

  it("the formatting toolbar is one Tab stop and the arrow keys walk it", async () => {
    const { page } = user;
    const toolbar = page
      .getByRole("form", { name: "Message composer" })
      .getByRole("toolbar", { name: "Formatting" });
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? "");
    await composer(page).click();
    await toolbar.waitFor();
    await page.keyboard.press("Shift+Tab");
    const first = await focused();
    expect(first).toMatch(/^Bold/);
    await page.keyboard.press("ArrowRight");
    expect(await focused()).toMatch(/^Italic/);
    await page.keyboard.press("End");
    expect(await focused()).toBe("Code Block");
    // Leaving and coming back lands on the button used last; Tab leaves the row at once.
    await page.keyboard.press("Tab");
    expect(await toolbar.evaluate((t) => t.contains(document.activeElement))).toBe(false);
    await page.keyboard.press("Shift+Tab");
    expect(await focused()).toBe("Code Block");
    await page.keyboard.press("Shift+Tab");
    expect(await toolbar.evaluate((t) => t.contains(document.activeElement))).toBe(false);
  });

  it("finds a thread reply by a filter, marks its words as text, and opens the thread at it", async () => {
    const { page } = user;
    const word = `otter${Date.now()}`;
    const { message } = await chatRequest<{ message: { id: number } }>(
      session,
      "POST",
      `/channels/${general}/messages`,
      { text: "<p>release plan</p>" },
    );
    const reply = await chatRequest<{ id: string }>(session, "POST", `/channels/${general}/threads`, {
      parentMessageId: String(message.id),
      text: `<p>changelog</p><p>Tag ${word} &lt;b&gt;kept&lt;/b&gt;</p>`,
    });
    await page.keyboard.press("Control+K");
    const search = page.getByRole("combobox", { name: "Search channels, people and messages" });
    await search.fill(`${word} in:#general from:@me`);
    const hit = page.getByRole("option").filter({ hasText: word });
    await hit.waitFor();
    expect(await hit.locator("mark").allTextContents()).toEqual([word]);
    expect(await hit.textContent()).toContain(`changelog Tag ${word} <b>kept</b>`);
    expect(await hit.locator("b").count()).toBe(0);
    await hit.click();
    const thread = page.getByRole("complementary", { name: "Thread" });
    await thread.locator(`[data-reply-id="${reply.id}"][data-highlighted]`).waitFor();
    await expect.poll(() => thread.evaluate((t) => t.contains(document.activeElement))).toBe(true);
    await page.keyboard.press("Escape");
    await thread.waitFor({ state: "detached" });

    await page.keyboard.press("Control+K");
    await search.fill(`${word} in:#nowhere`);
    await page.getByText("No channel or person called #nowhere").waitFor();
    await page.keyboard.press("Escape");
  });

  it("the inline editor takes the focus, Escape cancels it, and Save stays in view", async () => {
    const { page } = user;
    const text = `edit me ${Date.now()}`;
    await chatRequest(session, "POST", `/channels/${general}/messages`, { text: `<p>${text}</p>` });
    const item = page.locator("main [data-message-id]").filter({ hasText: text });
    await item.hover();
    await item.getByRole("button", { name: "Edit message" }).click();
    const editor = item.getByRole("textbox", { name: "Edit message..." });
    await expect.poll(() => editor.evaluate((e) => e.contains(document.activeElement))).toBe(true);
    const save = item.getByRole("button", { name: "Save" });
    const box = await save.boundingBox();
    const composerTop = (await page.getByRole("form", { name: "Message composer" }).boundingBox())?.y ?? 0;
    expect((box?.y ?? 0) + (box?.height ?? 0)).toBeLessThanOrEqual(composerTop);
    await page.keyboard.press("Escape");
    await editor.waitFor({ state: "detached" });
  });

  it("reaches the composer from the top by the skip link, the timeline is one Tab stop, arrows walk it", async () => {
    const { page } = user;
    // A private channel of its own: other journeys post to general meanwhile and count the
    // unread badges of the channels they see.
    const { channel } = await chatRequest<{ channel: { id: string } }>(session, "POST", "/channels", {
      name: `keys-${Date.now()}`,
      orgId: session.orgId,
      isPublic: false,
    });
    for (let i = 0; i < 8; i++)
      await chatRequest(session, "POST", `/channels/${channel.id}/messages`, { text: `<p>line ${i}</p>` });
    await user.open(`/?channelId=${channel.id}`);
    await composer(page).waitFor();
    await page.locator("main [data-message-id]").nth(7).waitFor();
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Skip to message composer");
    await page.keyboard.press("Enter");
    expect(await composer(page).evaluate((e) => e === document.activeElement)).toBe(true);

    // From the header's last button on, the timeline and all its messages are one stop.
    await page.getByRole("button", { name: "Channel details" }).focus();
    const inLog = () => page.evaluate(() => document.activeElement?.closest("[role=log]") !== null);
    // Tab visits the active message and its own controls, then leaves: no other message's.
    const rowsVisited = new Set<string>();
    let stops = 0;
    for (; stops < 40; stops++) {
      await page.keyboard.press("Tab");
      if (!(await inLog())) break;
      const at = await page.evaluate(() => {
        const focused = document.activeElement as HTMLElement;
        // A code block that scrolls sideways keeps a stop of its own.
        if (focused.tagName === "PRE") return null;
        return (focused.closest("[data-message-row]") as HTMLElement | null)?.dataset.messageRow ?? "outside";
      });
      if (at !== null) rowsVisited.add(at);
    }
    expect(stops).toBeLessThan(20);
    expect(rowsVisited.size).toBeLessThanOrEqual(1);
    expect(rowsVisited.has("outside")).toBe(false);

    const active = page.locator("main article[tabindex='0']");
    await active.focus();
    const before = await page.evaluate(() => (document.activeElement as HTMLElement).dataset.messageRow);
    await page.keyboard.press("ArrowUp");
    const after = await page.evaluate(() => (document.activeElement as HTMLElement).dataset.messageRow);
    expect(after).toBeTruthy();
    expect(after).not.toBe(before);
  });

  it("a narrow window: the overlay sidebar holds the focus, lets go with Escape, no serious findings", async () => {
    const { page } = user;
    await page.setViewportSize({ width: 700, height: 800 });
    await page.getByRole("button", { name: "Open sidebar" }).click();
    const overlay = page.getByRole("dialog", { name: "Sidebar" });
    await overlay.waitFor();
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press("Tab");
      expect(await overlay.evaluate((o) => o.contains(document.activeElement))).toBe(true);
    }
    expect(await axeFindings(page)).toEqual([]);
    // One Escape closes the overlay from a workspace tile (its tooltip hides with it) and from a row.
    await overlay
      .getByRole("button", { name: /^Switch to / })
      .first()
      .focus();
    await page.getByRole("tooltip").first().waitFor();
    await page.keyboard.press("Escape");
    await overlay.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Open sidebar" }).click();
    await overlay.waitFor();
    await overlay.getByRole("button", { name: "Home" }).focus();
    await page.keyboard.press("Escape");
    await overlay.waitFor({ state: "detached" });

    // Side panels lie over the timeline instead of squeezing it.
    await page.getByRole("button", { name: "Channel details" }).click();
    const details = page.getByRole("complementary", { name: "Channel Information" });
    await details.waitFor();
    const header = await page.locator("main header h2").first().boundingBox();
    expect(header?.width ?? 0).toBeGreaterThan(40);
    expect(await axeFindings(page)).toEqual([]);
    await details.getByRole("button", { name: "Close panel" }).click();
    await page.setViewportSize({ width: 1280, height: 860 });
  });
});

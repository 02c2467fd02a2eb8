// The client tells the truth about its state when the services go away: a strip while the
// connection is down, words on the sends that wait, a session the services refuse ends on
// sign-in with the reason, a window reloaded during an outage comes back by itself, and a
// sign-in that reaches nothing says so. Each journey runs a services instance of its own.
import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { demoAccounts, submitSignIn } from "./support/accounts";
import { launchBrowser, pathOf, type UserWindow } from "./support/browser";
import { type OwnServices, startOwnServices, unreachableWindow } from "./support/ownServices";
import { demoPassword } from "./support/paths";
import type { ApiSession } from "./support/session";

const RECONNECTING = "Reconnecting…";
const OFFLINE = "You're offline. Messages will be sent when you're back.";
const SESSION_ENDED = "Your session has ended. Please sign in again.";
const PASSWORD_CHANGED = "Your password was changed. Please sign in with your new password.";
const UNREACHABLE = "Can't reach Quorvel. Check your connection and try again.";

let browser: Browser;
let own: OwnServices | null = null;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterEach(async () => {
  await own?.close();
  own = null;
});
afterAll(async () => {
  await browser?.close();
});

/** The strip's live region, holding `text`. */
const strip = (page: Page, text: string) =>
  page.locator('[role="status"][aria-live="polite"]', { hasText: text });

const waitingSends = (page: Page) => page.locator('main [data-message-id^="temp-"]');

async function generalOf(services: OwnServices, session: ApiSession): Promise<string> {
  const { channels } = await services.call<{ channels: Array<{ id: string; name: string }> }>(
    "chat",
    session,
    "GET",
    "/channels",
  );
  return String(channels.find((c) => c.name === "general")?.id);
}

/** Texts of the channel's newest messages as the service holds them. */
async function storedTexts(services: OwnServices, session: ApiSession, channelId: string): Promise<string[]> {
  const { messages } = await services.call<{ messages: Array<{ text: string }> }>(
    "chat",
    session,
    "GET",
    `/channels/${channelId}/bootstrap`,
  );
  return messages.map((m) => m.text);
}

async function send(user: UserWindow, text: string): Promise<void> {
  await user.page.getByRole("textbox", { name: "Message #general" }).click();
  await user.page.keyboard.type(text);
  await user.page.getByRole("button", { name: "Send" }).click();
}

async function openGeneral(services: OwnServices, session: ApiSession): Promise<UserWindow> {
  const user = await services.window(browser, session);
  await user.open(`/?channelId=${await generalOf(services, session)}`);
  await user.page.getByRole("textbox", { name: "Message #general" }).waitFor({ timeout: 30_000 });
  return user;
}

describe("the connection, shown", () => {
  it("shows a strip within 2 s of an outage, words on the waiting sends, and both go when it ends", async () => {
    own = await startOwnServices("strip");
    const session = await own.signIn(demoAccounts.oneWorkspace);
    const general = await generalOf(own, session);
    const user = await openGeneral(own, session);
    const stamp = Date.now();

    await own.services.stop("SIGKILL");
    const killedAt = Date.now();
    await strip(user.page, RECONNECTING).waitFor({ timeout: 2000 });
    console.info(`[outages] the strip showed ${Date.now() - killedAt} ms after the services were killed`);

    const texts = [`first while down ${stamp}`, `second while down ${stamp}`];
    for (const text of texts) await send(user, text);
    await expect.poll(() => waitingSends(user.page).count()).toBe(2);
    for (const text of texts) {
      const entry = waitingSends(user.page).filter({ hasText: text });
      await entry.getByText("Waiting for connection").waitFor();
    }

    await own.services.start();
    await strip(user.page, RECONNECTING).waitFor({ state: "detached", timeout: 30_000 });
    await expect.poll(() => waitingSends(user.page).count(), { timeout: 30_000 }).toBe(0);
    const stored = await storedTexts(own, session, general);
    for (const text of texts) expect(stored.filter((t) => t.includes(text))).toHaveLength(1);
    // The live region stays, empty, for the next change to be heard.
    expect(
      await user.page.locator('[role="status"][aria-live="polite"][data-connection="online"]').count(),
    ).toBe(1);

    await user.context.setOffline(true);
    await strip(user.page, OFFLINE).waitFor({ timeout: 2000 });
    await user.context.setOffline(false);
    await strip(user.page, OFFLINE).waitFor({ state: "detached", timeout: 30_000 });
  });

  it("brings a window reloaded during an outage back to its channel once the services answer", async () => {
    own = await startOwnServices("reload-outage");
    const session = await own.signIn(demoAccounts.oneWorkspace);
    const general = await generalOf(own, session);
    const stamp = Date.now();
    await own.call("chat", session, "POST", `/channels/${general}/messages`, {
      text: `<p>before the outage ${stamp}</p>`,
    });
    const user = await openGeneral(own, session);
    await user.page.getByText(`before the outage ${stamp}`).waitFor();

    await own.services.stop();
    await user.page.reload();
    await strip(user.page, RECONNECTING).waitFor({ timeout: 15_000 });
    // Long enough for every load of the start to have given up its own retries.
    await user.page.waitForTimeout(6000);
    await user.page.evaluate(() => {
      (window as unknown as { sameDocument: boolean }).sameDocument = true;
    });

    await own.services.start();
    const back = Date.now();
    await user.page.getByText(`before the outage ${stamp}`).waitFor({ timeout: 30_000 });
    console.info(`[outages] the channel showed ${Date.now() - back} ms after the services answered again`);
    await user.page.getByRole("textbox", { name: "Message #general" }).waitFor();
    await strip(user.page, RECONNECTING).waitFor({ state: "detached", timeout: 30_000 });
    expect(
      await user.page.evaluate(() => (window as unknown as { sameDocument?: boolean }).sameDocument),
    ).toBe(true);
  });
});

describe("a session the services refuse", () => {
  it("ends on sign-in after a restart with a new signing key; the waiting send goes out after signing in", async () => {
    own = await startOwnServices("signing-key", { QUORVEL_TOKEN_KEY: "journey-signing-key-one-".repeat(2) });
    const session = await own.signIn(demoAccounts.oneWorkspace);
    const general = await generalOf(own, session);
    const user = await openGeneral(own, session);
    const text = `kept across the new key ${Date.now()}`;

    await own.services.stop();
    await send(user, text);
    await waitingSends(user.page).filter({ hasText: text }).waitFor();
    await own.services.start({ env: { QUORVEL_TOKEN_KEY: "journey-signing-key-two-".repeat(2) } });

    await user.page.waitForURL("**/login", { timeout: 40_000 });
    await user.page.getByText(SESSION_ENDED).waitFor();
    const outbox = await user.page.evaluate(() =>
      Object.keys(localStorage)
        .filter((key) => key.startsWith("outbox:"))
        .map((key) => localStorage.getItem(key) ?? ""),
    );
    expect(outbox.join("")).toContain(text);
    expect(await user.page.evaluate(() => localStorage.getItem("token"))).toBeNull();

    await submitSignIn(user.page, demoAccounts.oneWorkspace, demoPassword);
    await user.page.getByRole("textbox", { name: "Message #general" }).waitFor({ timeout: 30_000 });
    expect(pathOf(user.page)).toBe("/");
    const fresh = await own.signIn(demoAccounts.oneWorkspace);
    await expect
      .poll(
        async () => (await storedTexts(own as OwnServices, fresh, general)).filter((t) => t.includes(text)),
        {
          timeout: 30_000,
        },
      )
      .toHaveLength(1);
    await expect.poll(() => waitingSends(user.page).count(), { timeout: 30_000 }).toBe(0);
  });

  it("says the password was changed when it was changed in another window", async () => {
    own = await startOwnServices("password-elsewhere");
    const here = await own.signIn(demoAccounts.oneWorkspace);
    const elsewhere = await own.signIn(demoAccounts.oneWorkspace);
    const user = await openGeneral(own, here);
    await own.call("core", elsewhere, "POST", "/auth/change-password", {
      currentPassword: demoPassword,
      newPassword: "changed-in-another-window",
    });
    await user.page.waitForURL("**/login", { timeout: 15_000 });
    await user.page.getByText(PASSWORD_CHANGED).waitFor();
    // One sentence, once.
    expect(await user.page.getByText(PASSWORD_CHANGED).count()).toBe(1);
    await submitSignIn(user.page, demoAccounts.oneWorkspace, "changed-in-another-window");
    await user.page.getByRole("navigation", { name: "Workspace" }).waitFor({ timeout: 30_000 });
  });
});

describe("nothing listening", () => {
  it("sign-in says that Quorvel cannot be reached, not that the password is wrong", async () => {
    const { user, close } = await unreachableWindow(browser);
    try {
      await user.open("/login");
      await submitSignIn(user.page, demoAccounts.oneWorkspace, demoPassword);
      const alert = user.page.getByRole("alert");
      await alert.waitFor();
      expect(await alert.textContent()).toBe(UNREACHABLE);
      expect(pathOf(user.page)).toBe("/login");
    } finally {
      await close();
    }
  });
});

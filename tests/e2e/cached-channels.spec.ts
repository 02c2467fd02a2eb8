// A channel that is not open stays live: edits and deletions made while someone reads another
// channel are there when they come back, without a reload.
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { demoAccounts } from "./support/accounts";
import { launchBrowser, type UserWindow } from "./support/browser";
import {
  type ApiSession,
  channelNamed,
  openSignedIn,
  postMessage,
  signInViaApi,
  switchViaApi,
} from "./support/session";
import { clickMessageAction, messageItem, openChannel } from "./support/timeline";

describe("a cached channel, live while another is open", () => {
  let browser: Browser;
  let a: UserWindow;
  let b: UserWindow;
  let sessionA: ApiSession;
  let sessionB: ApiSession;
  let general: string;
  let random: string;

  beforeAll(async () => {
    browser = await launchBrowser();
    sessionB = await signInViaApi(demoAccounts.oneWorkspace);
    sessionA = await switchViaApi(await signInViaApi(demoAccounts.twoWorkspaces), sessionB.orgId ?? "");
    general = await channelNamed(sessionA, "general");
    random = await channelNamed(sessionA, "random");
    a = await openSignedIn(browser, sessionA, `/?channelId=${general}`);
    b = await openSignedIn(browser, sessionB, `/?channelId=${general}`);
    for (const user of [a, b]) await user.page.getByRole("textbox", { name: "Message #general" }).waitFor();
  });
  afterAll(async () => {
    await browser?.close();
  });

  it("shows an edit and a deletion made while the reader was in another channel", async () => {
    const stamp = Date.now();
    const editedId = await postMessage(sessionB, general, `<p>to be edited ${stamp}</p>`);
    const deletedId = await postMessage(sessionB, general, `<p>to be deleted ${stamp}</p>`);
    for (const user of [a, b]) {
      await messageItem(user.page, editedId).getByText(`to be edited ${stamp}`).waitFor();
      await messageItem(user.page, deletedId).getByText(`to be deleted ${stamp}`).waitFor();
    }

    // A reads #general, then moves on; the page is never reloaded from here on.
    await a.page.evaluate(() => {
      (window as { journeyMark?: number }).journeyMark = 1;
    });
    await openChannel(a, "random", random);

    // B edits one message and deletes the other, through the channel pane.
    const edited = messageItem(b.page, editedId);
    await clickMessageAction(edited, "Edit message");
    await b.page.getByRole("textbox", { name: "Edit message..." }).click();
    await b.page.keyboard.press("Control+a");
    await b.page.keyboard.type(`edited for good ${stamp}`);
    await b.page.keyboard.press("Enter");
    await edited.getByText(`edited for good ${stamp}`).waitFor();

    const deleted = messageItem(b.page, deletedId);
    await clickMessageAction(deleted, "Delete message");
    const dialog = b.page.getByRole("dialog", { name: "Delete Message" });
    await dialog.getByRole("button", { name: "Delete" }).click();
    await deleted.waitFor({ state: "detached" });

    // Back in #general, A sees what the service holds now.
    await openChannel(a, "general", general);
    await messageItem(a.page, editedId).getByText(`edited for good ${stamp}`).waitFor();
    expect(await messageItem(a.page, editedId).getByText(`to be edited ${stamp}`).count()).toBe(0);
    // Gone, or shown as deleted the way a fresh load shows it; its text is nowhere.
    await a.page.locator("main").getByText(`to be deleted ${stamp}`).waitFor({ state: "detached" });
    const leftover = messageItem(a.page, deletedId);
    if ((await leftover.count()) > 0) expect(await leftover.textContent()).toContain("[Message deleted]");
    expect(await a.page.evaluate(() => (window as { journeyMark?: number }).journeyMark)).toBe(1);
  });
});

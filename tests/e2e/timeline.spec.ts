// A long channel in a real browser: the timeline keeps a bounded set of rows in the page,
// keeps the reader's place while older pages arrive above and while rows change height, follows
// new messages only for a reader at the bottom, and jumps to a pinned message far back.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { demoAccounts } from "./support/accounts";
import { launchBrowser, type UserWindow } from "./support/browser";
import {
  type ApiSession,
  chatRequest,
  openSignedIn,
  postMessage,
  signInViaApi,
  switchViaApi,
} from "./support/session";

const SEEDED = 400;

/** Where the reader is: the first message row whose top is in view, and that top. */
async function reading(page: Page): Promise<{ id: string; top: number }> {
  return page.evaluate(() => {
    const log = document.querySelector('[role="log"]') as HTMLElement;
    const viewTop = log.getBoundingClientRect().top;
    for (const row of log.querySelectorAll<HTMLElement>("[data-message-id]")) {
      const top = row.getBoundingClientRect().top - viewTop;
      if (top >= 0) return { id: row.dataset.messageId ?? "", top };
    }
    throw new Error("no message in view");
  });
}

function topOf(page: Page, id: string): Promise<number | null> {
  return page.evaluate((messageId) => {
    const log = document.querySelector('[role="log"]') as HTMLElement;
    const row = log.querySelector(`[data-message-id="${messageId}"]`);
    return row ? row.getBoundingClientRect().top - log.getBoundingClientRect().top : null;
  }, id);
}

const rowsInPage = (page: Page) => page.locator("main [data-message-id]").count();
const distanceFromBottom = (page: Page) =>
  page.evaluate(() => {
    const log = document.querySelector('[role="log"]') as HTMLElement;
    return log.scrollHeight - log.scrollTop - log.clientHeight;
  });
/** Scrolls with the mouse wheel over the timeline, as a reader does, and waits for it to rest. */
async function wheel(page: Page, deltaY: number): Promise<void> {
  const box = await page.getByRole("log", { name: "Messages" }).boundingBox();
  if (!box) throw new Error("no timeline on the page");
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.wheel(0, deltaY);
  let last = Number.NaN;
  for (let i = 0; i < 100; i++) {
    await frames(page, 3);
    const top = await page.evaluate(() => (document.querySelector('[role="log"]') as HTMLElement).scrollTop);
    if (top === last) return;
    last = top;
  }
}
const frames = (page: Page, count: number) =>
  page.evaluate(async (n) => {
    for (let i = 0; i < n; i++) await new Promise((r) => requestAnimationFrame(r));
  }, count);

describe("a long channel", () => {
  let browser: Browser;
  let reader: UserWindow;
  let readerSession: ApiSession;
  let writer: ApiSession;
  let channelId: string;
  const ids: string[] = [];

  beforeAll(async () => {
    browser = await launchBrowser();
    readerSession = await signInViaApi(demoAccounts.oneWorkspace);
    writer = await switchViaApi(await signInViaApi(demoAccounts.twoWorkspaces), readerSession.orgId ?? "");
    const { channel } = await chatRequest<{ channel: { id: string } }>(readerSession, "POST", "/channels", {
      name: `long-${Date.now()}`,
      description: null,
      isPublic: true,
      orgId: readerSession.orgId,
    });
    channelId = String(channel.id);
    for (let next = 0; next < SEEDED; next += 20) {
      const batch = Array.from({ length: Math.min(20, SEEDED - next) }, (_, i) =>
        postMessage(writer, channelId, `<p>Long channel message ${next + i}</p>`),
      );
      // Sequence order is the order the service stored them in; keep it.
      ids.push(...(await Promise.all(batch)));
    }
    ids.sort((a, b) => Number(a) - Number(b));
    reader = await openSignedIn(browser, readerSession, `/?channelId=${channelId}`);
    await reader.page.locator(`[data-message-id="${ids[ids.length - 1]}"]`).waitFor();
  });
  afterAll(async () => {
    await browser?.close();
  });

  it("pages back to the first message with a bounded set of rows, keeping the reader's place", async () => {
    const { page } = reader;
    await expect.poll(() => distanceFromBottom(page)).toBeLessThanOrEqual(1);
    let most = await rowsInPage(page);
    // Upward in small steps: every older page lands above without moving what is being read.
    for (let step = 0; step < 2000; step++) {
      const before = await reading(page);
      await wheel(page, -120);
      const moved = await reading(page);
      await frames(page, 2);
      const after = await topOf(page, moved.id);
      expect(after, `message ${moved.id} jumped (was ${before.id} at ${before.top})`).toBeCloseTo(
        moved.top,
        0,
      );
      most = Math.max(most, await rowsInPage(page));
      if (await page.locator(`[data-message-id="${ids[0]}"]`).isVisible()) break;
    }
    await page.locator(`[data-message-id="${ids[0]}"]`).waitFor();
    expect(await page.getByText("This is the very beginning of the #").isVisible()).toBe(true);
    expect(most).toBeLessThan(120);
  });

  it("follows a new message only for a reader at the bottom, and keeps the bottom when a row grows", async () => {
    const { page } = reader;
    await page.evaluate(() => {
      const log = document.querySelector('[role="log"]') as HTMLElement;
      log.scrollTop = log.scrollHeight;
    });
    await frames(page, 5);
    const first = await postMessage(writer, channelId, "<p>While at the bottom</p>");
    await page.locator(`[data-message-id="${first}"]`).waitFor();
    await expect.poll(() => distanceFromBottom(page)).toBeLessThanOrEqual(1);

    // An edit that makes the last row taller keeps the reader at the bottom.
    const tall = Array.from({ length: 12 }, (_, i) => `<p>line ${i}</p>`).join("");
    await chatRequest(writer, "POST", `/channels/${channelId}/messages/${first}/edit`, { text: tall });
    await page.locator(`[data-message-id="${first}"]`).getByText("line 11").waitFor();
    await expect.poll(() => distanceFromBottom(page)).toBeLessThanOrEqual(1);

    // Further up, a new message neither moves the reader nor the list.
    await wheel(page, -1500);
    const place = await reading(page);
    const second = await postMessage(writer, channelId, "<p>While reading further up</p>");
    await expect
      .poll(() => page.evaluate(() => document.querySelector('[role="log"]')?.scrollHeight))
      .toBeGreaterThan(0);
    await page.waitForTimeout(500);
    expect(await topOf(page, place.id)).toBeCloseTo(place.top, 0);
    expect(await page.locator(`[data-message-id="${second}"]`).isVisible()).toBe(false);

    // A row above the reader that grows leaves the reader where they are.
    const above = (
      await page.evaluate(() =>
        [...document.querySelectorAll<HTMLElement>('[role="log"] [data-message-id]')].map(
          (r) => r.dataset.messageId,
        ),
      )
    )[1] as string;
    await chatRequest(writer, "POST", `/channels/${channelId}/messages/${above}/edit`, { text: tall });
    await page.locator(`[data-message-id="${above}"]`).getByText("line 11").waitFor({ state: "attached" });
    await frames(page, 5);
    expect(await topOf(page, place.id)).toBeCloseTo(place.top, 0);
  });

  it("jumps to a pinned message far back, loading the pages before it", async () => {
    // A fresh window opens the channel with only its newest page loaded.
    const fresh = await openSignedIn(browser, readerSession, `/?channelId=${channelId}`);
    const { page } = fresh;
    await page.locator(`[data-message-id="${ids[ids.length - 1]}"]`).waitFor();
    const target = ids[5];
    await chatRequest(writer, "POST", `/channels/${channelId}/pins`, { messageId: Number(target) });
    const pins = page.getByRole("button", { name: "1 pinned message" });
    await pins.waitFor();
    await pins.click();
    const row = page.locator(`[data-message-id="${target}"]`);
    await expect.poll(() => row.getAttribute("data-highlighted"), { timeout: 15_000 }).toBe("true");
    await expect.poll(() => row.isVisible()).toBe(true);
    // In view: older pages landing above it after the jump may move it by a few pixels, so
    // what counts is that the row lies within the log, not an exact place.
    const inView = async () => {
      const top = (await topOf(page, target)) ?? Number.NaN;
      const [height, rowHeight] = await page.evaluate((id) => {
        const log = document.querySelector('[role="log"]') as HTMLElement;
        const found = log.querySelector(`[data-message-id="${id}"]`);
        return [log.clientHeight, found?.getBoundingClientRect().height ?? 0];
      }, target);
      return top + rowHeight > 0 && top < height;
    };
    await expect.poll(inView).toBe(true);
    // Once the list has rested it stays there.
    await page.waitForTimeout(500);
    expect(await inView()).toBe(true);
    expect(await rowsInPage(page)).toBeLessThan(120);
    await fresh.context.close();
  });
});

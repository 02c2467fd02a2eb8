// The local cache in a real browser: a window started with the services down shows what it
// read last time, one started normally paints its cached page before any service answers, and
// signing out leaves nothing of the user behind for the next one. The services here are this
// file's own, behind a proxy, so they can be stopped.
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import type { ApiSession, ProxiedServices } from "../support/proxiedServices";
import { demoAccounts, submitSignIn } from "./support/accounts";
import type { UserWindow } from "./support/browser";
import { demoPassword, testPorts } from "./support/paths";
import { openSignedIn } from "./support/session";
import { messageItem, openChannel } from "./support/timeline";
import { twoPeopleOnOwnServices } from "./support/twoPeople";

const BACK_MS = 45_000;

/** The keys the page's cache database holds (none when it does not exist yet). */
function cachedKeys(page: Page): Promise<unknown[][]> {
  return page.evaluate(
    () =>
      new Promise<unknown[][]>((resolve, reject) => {
        const open = indexedDB.open("quorvel-cache");
        // Looking must not create the database the client makes itself.
        open.onupgradeneeded = () => open.transaction?.abort();
        open.onerror = () => resolve([]);
        open.onsuccess = () => {
          const db = open.result;
          if (!db.objectStoreNames.contains("records")) {
            db.close();
            resolve([]);
            return;
          }
          const request = db.transaction("records").objectStore("records").getAllKeys();
          request.onsuccess = () => {
            db.close();
            resolve(request.result as unknown[][]);
          };
          request.onerror = () => reject(request.error);
        };
      }),
  );
}

/** Holds every request to the services until released, and counts the answers let through. */
async function holdServices(context: BrowserContext) {
  let release!: () => void;
  const gate = new Promise<void>((resolve) => {
    release = resolve;
  });
  const state = { answered: 0 };
  const ports = [testPorts.core, testPorts.chat];
  await context.route(
    (url) => ports.includes(Number(url.port)),
    async (route) => {
      await gate;
      await route.continue();
      state.answered++;
    },
  );
  return { release, state };
}

describe("the local cache", () => {
  let own: ProxiedServices;
  let browser: Browser;
  let sessionA: ApiSession;
  let sessionB: ApiSession;
  let general: string;
  let random: string;

  beforeAll(async () => {
    ({ own, browser, sessionA, sessionB, general, random } = await twoPeopleOnOwnServices("local-cache"));
  });
  afterAll(async () => {
    await browser?.close();
    await own?.close();
  });

  const post = async (channelId: string, text: string) => {
    const { message } = await own.chat<{ message: { id: number } }>(
      sessionB,
      "POST",
      `/channels/${channelId}/messages`,
      { text: `<p>${text}</p>` },
    );
    return String(message.id);
  };
  const open = (path: string, session = sessionA) =>
    openSignedIn(browser, session, path, { proxy: own.proxies[0].server });
  const isPage = (key: unknown[], channelId: string) => key[2] === "page" && key[3] === channelId;
  /** A first session reads `channels` in turn (the last stays open) and waits until the cache holds them. */
  const firstSession = async (user: UserWindow, reads: Array<[string, string, string]>) => {
    for (const [name, id, messageId] of reads) {
      await openChannel(user, name, id);
      await messageItem(user.page, messageId).waitFor();
    }
    await expect
      .poll(
        async () => {
          const keys = await cachedKeys(user.page);
          return reads.every(([, id]) => keys.some((key) => isPage(key, id)));
        },
        { timeout: 20_000, message: user.console.join("\n") },
      )
      .toBe(true);
  };

  it("started with the services down, shows the cached workspace, and a send waits for them", async () => {
    const stamp = Date.now();
    const inGeneral = await post(general, `general kept ${stamp}`);
    const inRandom = await post(random, `random kept ${stamp}`);
    const a = await open(`/?channelId=${general}`);
    await firstSession(a, [
      ["general", general, inGeneral],
      ["random", random, inRandom],
    ]);

    await own.services.stop("SIGKILL");
    try {
      await a.page.goto(new URL("/", inject("clientOrigin")).href);
      // The channel open last shows at once from the cache, marked as such.
      const log = a.page.getByRole("log", { name: "Messages" });
      await messageItem(a.page, inRandom).getByText(`random kept ${stamp}`).waitFor();
      expect(await log.getAttribute("data-restored")).toBe("");
      expect(new URL(a.page.url()).searchParams.get("channelId")).toBe(random);
      // Channels switch between cached pages.
      await openChannel(a, "general", general);
      await messageItem(a.page, inGeneral).getByText(`general kept ${stamp}`).waitFor();
      await a.page.locator('[data-connection="reconnecting"]').waitFor();

      // The system goes offline too: the strip says so, and a send waits in the stored queue.
      await a.context.setOffline(true);
      await a.page.getByText("You're offline. Messages will be sent when you're back.").waitFor();
      await a.page.getByRole("textbox", { name: "Message #general" }).click();
      await a.page.keyboard.type(`written offline ${stamp}`);
      await a.page.getByRole("button", { name: "Send" }).click();
      await a.page
        .locator('main [data-message-id^="temp-"]', { hasText: `written offline ${stamp}` })
        .waitFor();
    } finally {
      await a.context.setOffline(false);
      await own.services.start();
    }

    // Back: the send goes out once, and the timeline is the service's.
    const sent = async () => {
      const { messages } = await own.chat<{ messages: Array<{ id: number; text?: string }> }>(
        sessionA,
        "GET",
        `/channels/${general}/messages/paginated?afterSeq=0&limit=200`,
      );
      return messages.filter((m) => m.text?.includes(`written offline ${stamp}`));
    };
    await expect.poll(async () => (await sent()).length, { timeout: BACK_MS }).toBe(1);
    await messageItem(a.page, String((await sent())[0].id)).waitFor({ timeout: BACK_MS });
    await a.page.locator("[data-restored]").waitFor({ state: "detached", timeout: BACK_MS });
    await a.context.close();
  });

  it("started normally, paints the cached page before any service answers, then their answers", async () => {
    const stamp = Date.now();
    const kept = await post(random, `before the restart ${stamp}`);
    const a = await open(`/?channelId=${random}`);
    await firstSession(a, [["random", random, kept]]);
    await a.page.close();

    const held = await holdServices(a.context);
    const page = await a.context.newPage();
    await page.goto(new URL("/", inject("clientOrigin")).href);
    await messageItem(page, kept).getByText(`before the restart ${stamp}`).waitFor();
    expect(held.state.answered).toBe(0);
    expect(await page.getByRole("log", { name: "Messages" }).getAttribute("data-restored")).toBe("");

    // Posted while the window's requests were held: the services' answers bring it.
    const newer = await post(random, `after the restart ${stamp}`);
    held.release();
    await messageItem(page, newer).getByText(`after the restart ${stamp}`).waitFor({ timeout: BACK_MS });
    await page.locator("[data-restored]").waitFor({ state: "detached" });
    await a.context.close();
  });

  it("signing out deletes the user's cache, and the next user starts from their own", async () => {
    const stamp = Date.now();
    const kept = await post(general, `only for A ${stamp}`);
    const a = await open(`/?channelId=${general}`);
    await firstSession(a, [["general", general, kept]]);

    await a.page.getByRole("button", { name: /^Account menu/ }).click();
    await a.page.getByRole("menuitem", { name: "Logout" }).click();
    await a.page.waitForURL(/\/login/);
    expect(await cachedKeys(a.page)).toEqual([]);

    // B signs in on the same profile: what B sees was never A's, and the cache is B's only.
    await submitSignIn(a.page, demoAccounts.oneWorkspace, demoPassword);
    await a.page.getByRole("textbox", { name: "Message #general" }).waitFor({ timeout: BACK_MS });
    await messageItem(a.page, kept).waitFor();
    await expect
      .poll(async () => (await cachedKeys(a.page)).map((key) => key[0]), { timeout: 20_000 })
      .toContain(sessionB.userId);
    expect(new Set((await cachedKeys(a.page)).map((key) => key[0]))).toEqual(new Set([sessionB.userId]));
    await a.context.close();
  });
});

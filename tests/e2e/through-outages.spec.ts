// What a window shows and sends when its connection or the services were gone for a while:
// edits and deletions made meanwhile are applied once it is back, the sends of two windows
// of one profile are all kept and go out once, and a thread reply survives a reload. The
// services here are this file's own, behind a proxy, so they can be cut and killed.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { ApiSession, ProxiedServices } from "../support/proxiedServices";
import { recordConsole } from "./support/browser";
import { openSignedIn } from "./support/session";
import { clickMessageAction, messageItem, openChannel } from "./support/timeline";
import { twoPeopleOnOwnServices } from "./support/twoPeople";

interface Stored {
  id: number | string;
  text?: string;
  deleted?: boolean;
}

const BACK_MS = 45_000;

describe("through outages", () => {
  let own: ProxiedServices;
  let browser: Browser;
  let sessionA: ApiSession;
  let sessionB: ApiSession;
  let general: string;
  let random: string;

  beforeAll(async () => {
    ({ own, browser, sessionA, sessionB, general, random } = await twoPeopleOnOwnServices("outages"));
  });
  afterAll(async () => {
    await browser?.close();
    await own?.close();
  });

  const open = async (path: string) => {
    return openSignedIn(browser, sessionA, path, { proxy: own.proxies[0].server });
  };
  const post = async (channelId: string, text: string) => {
    const { message } = await own.chat<{ message: { id: number } }>(
      sessionB,
      "POST",
      `/channels/${channelId}/messages`,
      { text: `<p>${text}</p>` },
    );
    return String(message.id);
  };
  const stored = async (channelId: string) =>
    (
      await own.chat<{ messages: Stored[] }>(
        sessionA,
        "GET",
        `/channels/${channelId}/messages/paginated?afterSeq=0&limit=200`,
      )
    ).messages;
  const composer = (page: Page, name = "general") => page.getByRole("textbox", { name: `Message #${name}` });
  const write = async (page: Page, text: string) => {
    await composer(page).click();
    await page.keyboard.type(text);
    await page.getByRole("button", { name: "Send" }).click();
    await page.locator("main .message-body", { hasText: text }).waitFor();
  };

  it("applies the edits and deletions made during a cut, in the open channel and a cached one", async () => {
    const stamp = Date.now();
    const [keptRandom, editedRandom, deletedRandom] = [
      await post(random, `random stays ${stamp}`),
      await post(random, `random before ${stamp}`),
      await post(random, `random goes ${stamp}`),
    ];
    const [editedGeneral, deletedGeneral, keptGeneral] = [
      await post(general, `general before ${stamp}`),
      await post(general, `general goes ${stamp}`),
      await post(general, `general stays ${stamp}`),
    ];
    const a = await open(`/?channelId=${random}`);
    await messageItem(a.page, deletedRandom).getByText(`random goes ${stamp}`).waitFor();
    await openChannel(a, "general", general);
    await messageItem(a.page, deletedGeneral).getByText(`general goes ${stamp}`).waitFor();
    await a.page.evaluate(() => {
      (window as { journeyMark?: number }).journeyMark = 1;
    });

    // The window's connections are cut and refused; another person edits and deletes.
    own.proxies[0].setBlocked(true);
    const edit = (channelId: string, id: string, text: string) =>
      own.chat(sessionB, "POST", `/channels/${channelId}/messages/${id}/edit`, { text: `<p>${text}</p>` });
    const remove = (channelId: string, id: string) =>
      own.chat(sessionB, "DELETE", `/channels/${channelId}/messages/${id}`);
    await edit(general, editedGeneral, `general after ${stamp}`);
    await remove(general, deletedGeneral);
    await edit(random, editedRandom, `random after ${stamp}`);
    await remove(random, deletedRandom);
    const newer = await post(general, `general newer ${stamp}`);
    await new Promise((resolve) => setTimeout(resolve, 1500));
    own.proxies[0].setBlocked(false);

    // Back: the open channel shows what the service holds, without a reload.
    await messageItem(a.page, editedGeneral)
      .getByText(`general after ${stamp}`)
      .waitFor({ timeout: BACK_MS });
    await messageItem(a.page, newer).getByText(`general newer ${stamp}`).waitFor();
    const main = a.page.locator("main");
    await main.getByText(`general goes ${stamp}`).waitFor({ state: "detached" });
    expect(await main.getByText(`general before ${stamp}`).count()).toBe(0);
    await messageItem(a.page, keptGeneral).getByText(`general stays ${stamp}`).waitFor();

    // The cached channel is read again before it shows.
    await openChannel(a, "random", random);
    await messageItem(a.page, editedRandom).getByText(`random after ${stamp}`).waitFor();
    await messageItem(a.page, keptRandom).getByText(`random stays ${stamp}`).waitFor();
    expect(await main.getByText(`random before ${stamp}`).count()).toBe(0);
    expect(await main.getByText(`random goes ${stamp}`).count()).toBe(0);
    for (const id of [deletedGeneral, deletedRandom]) {
      const leftover = messageItem(a.page, id);
      if ((await leftover.count()) > 0) expect(await leftover.textContent()).toBe("[Message deleted]");
    }
    expect(await a.page.evaluate(() => (window as { journeyMark?: number }).journeyMark)).toBe(1);
  });

  it("keeps the sends of two windows of one profile while the services are down, and sends each once", async () => {
    const stamp = Date.now();
    const first = await open(`/?channelId=${general}`);
    const second = await first.context.newPage();
    const secondConsole: string[] = [];
    recordConsole(second, secondConsole);
    await second.goto(first.page.url());
    for (const page of [first.page, second]) await composer(page).waitFor();

    await own.services.stop("SIGKILL");
    const texts = [`first one ${stamp}`, `second one ${stamp}`, `first two ${stamp}`, `second two ${stamp}`];
    await write(first.page, texts[0]);
    await write(second, texts[1]);
    await write(first.page, texts[2]);
    await write(second, texts[3]);
    // Both windows' sends are stored, whatever order the windows wrote in.
    const storedTexts = () =>
      second.evaluate(() =>
        Object.keys(localStorage)
          .filter((key) => key.startsWith("outbox:"))
          .flatMap((key) => JSON.parse(localStorage.getItem(key) ?? "[]") as Array<{ text: string }>)
          .map((entry) => entry.text),
      );
    await expect.poll(storedTexts).toHaveLength(4);
    await first.page.close();
    await own.services.start();

    const mine = async () => (await stored(general)).filter((m) => m.text?.includes(String(stamp)));
    await expect
      .poll(async () => (await mine()).length, { timeout: BACK_MS, message: secondConsole.join("\n") })
      .toBe(4);
    expect((await mine()).map((m) => m.text)).toEqual(texts.map((text) => `<p>${text}</p>`));
    for (const message of await mine())
      await messageItem(second, String(message.id)).waitFor({ timeout: BACK_MS });
    expect(await second.locator('main [data-message-id^="temp-"]').count()).toBe(0);
    expect(await storedTexts()).toEqual([]);
  });

  it("sends a thread reply written during an outage after the page was reloaded", async () => {
    const stamp = Date.now();
    const parent = await post(general, `parent ${stamp}`);
    const a = await open(`/?channelId=${general}`);
    const panel = a.page.getByRole("complementary", { name: "Thread" });
    const openThread = async () => {
      await clickMessageAction(messageItem(a.page, parent), /(Start|View) thread/);
      await panel.getByText("Original message").waitFor();
    };
    await openThread();

    await own.services.stop("SIGKILL");
    await panel.getByRole("textbox", { name: "Reply in thread..." }).click();
    await a.page.keyboard.type(`reply ${stamp}`);
    await panel.getByRole("button", { name: "Send" }).click();
    await panel.locator("[data-reply-id^='temp-thread-']", { hasText: `reply ${stamp}` }).waitFor();
    await a.page.reload();
    await own.services.start();

    const threadPath = `/channels/${general}/messages/${parent}/threads`;
    const replies = async () =>
      (await own.chat<{ threads: Stored[] }>(sessionA, "GET", threadPath)).threads.filter((r) =>
        r.text?.includes(`reply ${stamp}`),
      );
    await expect
      .poll(async () => (await replies()).length, { timeout: BACK_MS, message: a.console.join("\n") })
      .toBe(1);
    // The window came back by itself and shows the reply as sent.
    await openThread();
    await panel.locator(`[data-reply-id="${(await replies())[0].id}"]`).waitFor();
    expect(await panel.locator("[data-reply-id^='temp-thread-']").count()).toBe(0);
  });
});

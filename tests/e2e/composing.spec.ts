// What a person expects of writing: drafts that wait in each channel through a restart and
// show in the sidebar, a whole emoji picker for messages and reactions with ":" names, and
// a direct message started from the sidebar. On services of its own: it starts a direct
// message, which the shared workspace's other journeys would then see.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { demoAccounts } from "./support/accounts";
import { launchBrowser, type UserWindow } from "./support/browser";
import { type OwnServices, startOwnServices } from "./support/ownServices";
import type { ApiSession } from "./support/session";

const composerOf = (page: Page, channel: string) =>
  page.getByRole("textbox", { name: `Message #${channel}` });
const sidebar = (page: Page) => page.getByRole("navigation", { name: "Workspace" });
const channelRow = (page: Page, name: string) =>
  page.getByRole("region", { name: "Channels" }).getByRole("button", { name: new RegExp(`^${name}`) });
const draftMark = (page: Page, name: string) => channelRow(page, name).getByRole("img", { name: "Draft" });

describe("composing", () => {
  let browser: Browser;
  let own: OwnServices;
  let sam: ApiSession;
  let user: UserWindow;
  const requested: string[] = [];

  beforeAll(async () => {
    browser = await launchBrowser();
    own = await startOwnServices("composing");
    sam = await own.signIn(demoAccounts.oneWorkspace);
    user = await own.window(browser, sam);
    user.page.on("request", (request) => requested.push(request.url()));
    await user.open("/");
    await composerOf(user.page, "general").waitFor();
  });
  afterAll(async () => {
    await browser?.close();
    await own?.close();
  });

  it("keeps each channel's draft through a restart, marks it in the sidebar and clears it on send", async () => {
    const { page } = user;
    const stamp = Date.now();
    await composerOf(page, "general").click();
    await page.keyboard.type(`general draft ${stamp}`);
    await channelRow(page, "random").click();
    await draftMark(page, "general").waitFor();
    expect(await draftMark(page, "random").count()).toBe(0);
    await composerOf(page, "random").click();
    expect(await composerOf(page, "random").textContent()).toBe("");
    await page.keyboard.type(`random draft ${stamp}`);

    // A restart: the page is loaded anew from the same profile.
    await page.reload();
    await composerOf(page, "random").waitFor();
    await expect.poll(() => composerOf(page, "random").textContent()).toBe(`random draft ${stamp}`);
    await draftMark(page, "general").waitFor();
    await channelRow(page, "general").click();
    await expect.poll(() => composerOf(page, "general").textContent()).toBe(`general draft ${stamp}`);
    await draftMark(page, "random").waitFor();

    await composerOf(page, "general").click();
    await page.keyboard.press("Enter");
    await page.locator("main .message-body", { hasText: `general draft ${stamp}` }).waitFor();
    await expect.poll(() => composerOf(page, "general").textContent()).toBe("");
    await channelRow(page, "random").click();
    expect(await draftMark(page, "general").count()).toBe(0);
    await page.reload();
    await composerOf(page, "random").waitFor();
    await channelRow(page, "general").click();
    await composerOf(page, "general").waitFor();
    expect(await composerOf(page, "general").textContent()).toBe("");

    // The next cases start from an empty random.
    await channelRow(page, "random").click();
    await composerOf(page, "random").click();
    await page.keyboard.press("Control+A");
    await page.keyboard.press("Backspace");
    await channelRow(page, "general").click();
  });

  it("finds an emoji by searching the picker and by its ':' name, with nothing fetched from outside", async () => {
    const { page } = user;
    const composer = composerOf(page, "general");
    await composer.click();
    await page.getByRole("button", { name: "Insert emoji" }).click();
    const picker = page.getByRole("dialog", { name: "Choose a reaction" });
    await picker.getByText("Smileys & emotion").waitFor();
    await picker.getByRole("searchbox", { name: "Search emoji" }).fill("avocado");
    await picker.getByRole("gridcell", { name: "Avocado" }).click();
    await expect.poll(() => composer.textContent()).toBe("🥑");
    await page.keyboard.press("Escape");

    await composer.click();
    await page.keyboard.type(" :tada");
    const names = page.getByRole("listbox", { name: "Emoji suggestions" });
    await names.getByRole("option", { name: /:tada:/ }).waitFor();
    await page.keyboard.press("Enter");
    await expect.poll(() => composer.textContent()).toBe("🥑 🎉");
    await page.keyboard.type(" :fire:");
    await expect.poll(() => composer.textContent()).toBe("🥑 🎉 🔥");

    await page.keyboard.press("Enter");
    const sent = page.locator("main [data-message-id]").filter({ hasText: "🥑 🎉 🔥" }).last();
    await sent.waitFor();
    await expect.poll(() => composer.textContent()).toBe("");

    // The same picker for a reaction; what was used lately comes first next time, and the
    // skin tone chosen stays.
    await sent.hover();
    await sent.getByRole("button", { name: "Add reaction" }).click();
    await picker.getByRole("searchbox", { name: "Search emoji" }).fill("rocket");
    await picker.getByRole("gridcell", { name: "Rocket" }).click();
    await sent.getByTitle("1 person reacted").filter({ hasText: "🚀" }).waitFor();

    await page.getByRole("button", { name: "Insert emoji" }).click();
    await picker.getByText("Recently used").waitFor();
    const recent = picker.getByRole("gridcell", { name: "Rocket" }).first();
    await recent.waitFor();
    await picker.getByRole("button", { name: "Skin tone" }).click();
    await picker.getByRole("searchbox", { name: "Search emoji" }).fill("thumbs up");
    await expect
      .poll(() => picker.getByRole("gridcell", { name: "Thumbs up" }).first().textContent())
      .toBe("👍🏻");
    await page.keyboard.press("Escape");

    // Frames and fonts aside, everything the page asked for came from this machine.
    const outside = requested.filter((url) => {
      const { protocol, hostname } = new URL(url);
      return !["data:", "blob:"].includes(protocol) && !["127.0.0.1", "localhost"].includes(hostname);
    });
    expect(outside).toEqual([]);
  });

  it("starts a direct message from the sidebar's '+' and opens an existing one the same way", async () => {
    const { page } = user;
    const directMessages = sidebar(page).getByRole("region", { name: "Direct messages" });
    await directMessages.getByRole("button", { name: "New direct message" }).click();
    const finder = page.getByRole("dialog", { name: "New direct message" });
    await finder.getByRole("combobox", { name: "Find a person" }).fill("lee");
    await finder.getByRole("option", { name: /Lee Chen/ }).click();
    await page.getByRole("textbox", { name: "Message Lee Chen" }).waitFor();
    await page.waitForURL(/channelId=/);
    const leeChannel = new URL(page.url()).searchParams.get("channelId");
    const { channels } = await own.call<{ channels: { id: string; is_dm?: boolean }[] }>(
      "chat",
      sam,
      "GET",
      "/channels",
    );
    expect(channels.some((c) => c.id === leeChannel)).toBe(true);

    await channelRow(page, "general").click();
    await directMessages.getByRole("button", { name: "New direct message" }).click();
    await finder.getByRole("combobox", { name: "Find a person" }).fill("lee");
    await page.keyboard.press("Enter");
    await page.getByRole("textbox", { name: "Message Lee Chen" }).waitFor();
    expect(new URL(page.url()).searchParams.get("channelId")).toBe(leeChannel);
    const again = await own.call<{ channels: { id: string }[] }>("chat", sam, "GET", "/channels");
    expect(again.channels.length).toBe(channels.length);
  });
});

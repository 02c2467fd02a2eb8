// Two people keep a board together: what one builds and drags shows live for the other,
// the order survives a reload, and a move the service refuses puts the card back. Cards
// typed quickly, each sent before the last one is created, all arrive in order.
import type { Browser, Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { demoAccounts } from "./support/accounts";
import { launchBrowser, type UserWindow } from "./support/browser";
import { type ApiSession, chatRequest, openSignedIn, signInViaApi, switchViaApi } from "./support/session";

function column(page: Page, name: string): Locator {
  return page
    .locator("main section[data-list-id]")
    .filter({ has: page.getByRole("heading", { name, exact: true }) });
}

async function cardTitles(page: Page, list: string): Promise<string[]> {
  return column(page, list).locator("[data-card-id]").allInnerTexts();
}

async function expectTitles(page: Page, list: string, titles: string[]): Promise<void> {
  await expect.poll(() => cardTitles(page, list), { timeout: 5000 }).toEqual(titles);
}

// Drags with real mouse steps: past the 4 px threshold, into the target's lower half (the
// card joins that column below it), then up over the target's top (the card goes before it).
async function dragCard(page: Page, card: Locator, target: Locator): Promise<void> {
  const from = await card.boundingBox();
  const to = await target.boundingBox();
  if (!from || !to) throw new Error("no box to drag between");
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(from.x + from.width / 2 + 10, from.y + from.height / 2, { steps: 3 });
  await page.mouse.move(to.x + to.width / 2, to.y + to.height - 4, { steps: 12 });
  await page.mouse.move(to.x + to.width / 2, to.y + 4, { steps: 6 });
  await page.mouse.move(to.x + to.width / 2, to.y + 2, { steps: 2 });
  await page.mouse.up();
}

// Drags with real mouse steps to a point: past the 4 px threshold, then there.
async function dragTo(page: Page, card: Locator, x: number, y: number): Promise<void> {
  const from = await card.boundingBox();
  if (!from) throw new Error("no box to drag from");
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(from.x + from.width / 2 + 10, from.y + from.height / 2, { steps: 3 });
  await page.mouse.move(x, y, { steps: 12 });
  await page.mouse.move(x, y + 1, { steps: 2 });
  // A card that joined another column there is drawn and measured in its new place a frame or
  // two later; a hand lets go later still.
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  await page.mouse.up();
}

/** The stored order of a list's card titles. */
async function storedTitles(session: ApiSession, boardId: string, listId: string): Promise<string[]> {
  const { cards } = await chatRequest<{
    cards: Array<{ id: string; listId: string; title: string; position: number }>;
  }>(session, "GET", `/task-boards/${boardId}`);
  return cards
    .filter((c) => c.listId === listId)
    .sort((x, y) => x.position - y.position || (x.id < y.id ? -1 : 1))
    .map((c) => c.title);
}

describe("a shared board", () => {
  let browser: Browser;
  let a: UserWindow;
  let b: UserWindow;
  let sessionA: ApiSession;
  let sessionB: ApiSession;

  beforeAll(async () => {
    browser = await launchBrowser();
    sessionB = await signInViaApi(demoAccounts.oneWorkspace);
    sessionA = await switchViaApi(await signInViaApi(demoAccounts.twoWorkspaces), sessionB.orgId ?? "");
    a = await openSignedIn(browser, sessionA, "/?view=tasks");
    b = await openSignedIn(browser, sessionB, "/?view=tasks");
    for (const user of [a, b]) await user.page.getByRole("heading", { name: "Tasks" }).waitFor();
  });
  afterAll(async () => {
    await browser?.close();
  });

  it("builds, drags and restores live for both people", async () => {
    const name = `Sprint ${Date.now()}`;
    await a.page.getByRole("button", { name: "New board" }).first().click();
    await a.page.getByPlaceholder("Board name").fill(name);
    await a.page.getByRole("dialog").getByRole("button", { name: "Create board" }).click();
    await a.page.getByRole("button", { name: "Back to boards" }).waitFor();
    const boardId = new URL(a.page.url()).searchParams.get("boardId");
    expect(boardId).toBeTruthy();

    // B sees the new board in the gallery live, and opens it.
    await b.page.getByRole("button", { name: new RegExp(name) }).click();
    await b.page.getByRole("button", { name: "Back to boards" }).waitFor();

    await a.page.getByRole("button", { name: "Add list" }).click();
    const listField = a.page.getByPlaceholder("List name");
    for (const list of ["Backlog", "Doing"]) {
      await listField.fill(list);
      await listField.press("Enter");
      await column(a.page, list).waitFor();
    }
    await listField.press("Escape");
    await column(a.page, "Backlog").getByRole("button", { name: "Add a card" }).click();
    const cardField = a.page.getByPlaceholder("Card title");
    for (const title of ["One", "Two", "Three"]) {
      await cardField.fill(title);
      await cardField.press("Enter");
      await column(a.page, "Backlog").getByRole("button", { name: title, exact: true }).waitFor();
    }
    await cardField.press("Escape");
    await column(a.page, "Doing").getByRole("button", { name: "Add a card" }).click();
    await cardField.fill("Four");
    await cardField.press("Enter");
    await cardField.press("Escape");
    await expectTitles(b.page, "Backlog", ["One", "Two", "Three"]);
    await expectTitles(b.page, "Doing", ["Four"]);

    // A drags "Two" to the top of "Doing".
    const four = column(a.page, "Doing").getByRole("button", { name: "Four", exact: true });
    await dragCard(a.page, column(a.page, "Backlog").getByRole("button", { name: "Two", exact: true }), four);
    await expectTitles(a.page, "Doing", ["Two", "Four"]);
    await expectTitles(a.page, "Backlog", ["One", "Three"]);
    await expectTitles(b.page, "Doing", ["Two", "Four"]);
    await expectTitles(b.page, "Backlog", ["One", "Three"]);

    for (const user of [a, b]) {
      await user.page.reload();
      await expectTitles(user.page, "Doing", ["Two", "Four"]);
      await expectTitles(user.page, "Backlog", ["One", "Three"]);
    }

    // The service refuses the next move: the card goes back where it was and the error shows.
    await a.page.route("**/task-cards/*/move", (route) =>
      route.fulfill({ status: 503, contentType: "application/json", body: '{"error":"Boards are resting"}' }),
    );
    const one = column(a.page, "Backlog").getByRole("button", { name: "One", exact: true });
    await dragCard(a.page, one, column(a.page, "Doing").getByRole("button", { name: "Two", exact: true }));
    await a.page.getByRole("alert").getByText("Boards are resting").waitFor();
    await expectTitles(a.page, "Backlog", ["One", "Three"]);
    await expectTitles(a.page, "Doing", ["Two", "Four"]);
    await a.page.unroute("**/task-cards/*/move");
    await a.page.getByRole("button", { name: "Dismiss error" }).click();
    await expectTitles(b.page, "Backlog", ["One", "Three"]);

    // The keyboard drags too: Space picks the card up, arrows move it, Space drops it.
    // Each key waits for the one before to take effect: on a busy machine a key pressed
    // before the pick-up registered would be lost.
    const three = column(a.page, "Backlog").getByRole("button", { name: "Three", exact: true });
    await three.focus();
    await a.page.keyboard.press("Space");
    await expect.poll(() => three.getAttribute("aria-pressed"), { timeout: 5000 }).toBe("true");
    await a.page.keyboard.press("ArrowUp");
    // The move shows as a transform until the drop; give it a frame to land.
    await a.page.evaluate(
      () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))),
    );
    await a.page.keyboard.press("Space");
    await expect.poll(() => three.getAttribute("aria-pressed"), { timeout: 5000 }).not.toBe("true");
    await expectTitles(a.page, "Backlog", ["Three", "One"]);
    await expectTitles(b.page, "Backlog", ["Three", "One"]);
  });

  it("keeps every card typed quickly, in order, and puts a refused title back", async () => {
    const { board } = await chatRequest<{ board: { id: string } }>(sessionA, "POST", "/task-boards", {
      name: `Quick ${Date.now()}`,
    });
    await chatRequest(sessionA, "POST", `/task-boards/${board.id}/lists`, { name: "Inbox" });
    for (const user of [a, b]) {
      await user.open(`/?view=tasks&boardId=${board.id}`);
      await column(user.page, "Inbox").waitFor();
    }
    // Each creation takes a while, so every Enter after the first comes while one is on its way.
    const slowCreates = "**/task-lists/*/cards";
    await a.page.route(slowCreates, async (route) => {
      await new Promise((done) => setTimeout(done, 400));
      await route.continue();
    });
    await column(a.page, "Inbox").getByRole("button", { name: "Add a card" }).click();
    const cardField = a.page.getByPlaceholder("Card title");
    for (const title of ["Alpha", "Beta", "Gamma"]) {
      await cardField.pressSequentially(title);
      await cardField.press("Enter");
      expect(await cardField.inputValue()).toBe("");
    }
    await expectTitles(a.page, "Inbox", ["Alpha", "Beta", "Gamma"]);
    await expectTitles(b.page, "Inbox", ["Alpha", "Beta", "Gamma"]);
    await a.page.reload();
    await expectTitles(a.page, "Inbox", ["Alpha", "Beta", "Gamma"]);
    await a.page.unroute(slowCreates);

    // The service refuses the next one: its title comes back into the field.
    await a.page.route(slowCreates, (route) =>
      route.fulfill({ status: 503, contentType: "application/json", body: '{"error":"Boards are resting"}' }),
    );
    await column(a.page, "Inbox").getByRole("button", { name: "Add a card" }).click();
    await cardField.fill("Delta");
    await cardField.press("Enter");
    await a.page.getByRole("alert").getByText("Boards are resting").waitFor();
    await expect.poll(() => cardField.inputValue()).toBe("Delta");
    await expectTitles(a.page, "Inbox", ["Alpha", "Beta", "Gamma"]);
    await a.page.unroute(slowCreates);
    await cardField.press("Enter");
    await expectTitles(a.page, "Inbox", ["Alpha", "Beta", "Gamma", "Delta"]);
    await expectTitles(b.page, "Inbox", ["Alpha", "Beta", "Gamma", "Delta"]);
  });

  it("draws a long list's cards as they show, and drags by mouse and keyboard to any place", async () => {
    const { board } = await chatRequest<{ board: { id: string } }>(sessionA, "POST", "/task-boards", {
      name: `Long ${Date.now()}`,
    });
    const lists: Record<string, string> = {};
    for (const name of ["Long", "Short", "Empty", "Void"])
      lists[name] = (
        await chatRequest<{ list: { id: string } }>(sessionA, "POST", `/task-boards/${board.id}/lists`, {
          name,
        })
      ).list.id;
    for (let i = 1; i <= 60; i++)
      await chatRequest(sessionA, "POST", `/task-lists/${lists.Long}/cards`, { title: `L${i}` });
    for (const title of ["S1", "S2"])
      await chatRequest(sessionA, "POST", `/task-lists/${lists.Short}/cards`, { title });
    const page = a.page;
    await a.open(`/?view=tasks&boardId=${board.id}`);
    await column(page, "Long").getByRole("button", { name: "L1", exact: true }).waitFor();
    // Only what the column shows (and a few beyond) is in the page.
    const drawn = await column(page, "Long").locator("[data-card-id]").count();
    expect(drawn).toBeGreaterThan(5);
    expect(drawn).toBeLessThan(40);
    const heard = page.locator('[aria-live="assertive"]');

    // The keyboard: the first arrow after the pick-up moves the card, and the moves are told by name.
    const l1 = column(page, "Long").getByRole("button", { name: "L1", exact: true });
    await l1.focus();
    await page.keyboard.press("Space");
    await expect.poll(() => l1.getAttribute("aria-pressed")).toBe("true");
    await expect.poll(() => heard.innerText()).toBe('Picked up card "L1" in list "Long".');
    await page.keyboard.press("ArrowDown");
    await expect.poll(() => heard.innerText()).toBe('Card "L1" is over card "L2" in list "Long".');
    await page.keyboard.press("Space");
    await expect
      .poll(() => storedTitles(sessionA, board.id, lists.Long).then((t) => t.slice(0, 3)))
      .toEqual(["L2", "L1", "L3"]);

    // Across columns, into an empty one.
    const s1 = column(page, "Short").getByRole("button", { name: "S1", exact: true });
    await s1.focus();
    await page.keyboard.press("Space");
    await expect.poll(() => s1.getAttribute("aria-pressed")).toBe("true");
    await expect.poll(() => heard.innerText()).toBe('Picked up card "S1" in list "Short".');
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => heard.innerText()).toBe('Card "S1" is in list "Empty".');
    await page.keyboard.press("Space");
    await expect.poll(() => heard.innerText()).toBe('Card "S1" was dropped in list "Empty".');
    await expect.poll(() => storedTitles(sessionA, board.id, lists.Empty)).toEqual(["S1"]);
    expect(await heard.innerText()).not.toMatch(/[0-9a-f]{8}-[0-9a-f]{4}/);

    // The mouse: to the end of the long list, scrolled to its last card (the board back at its
    // start: the keyboard's moves scrolled it to the right).
    await column(page, "Long").evaluate((section) => {
      if (section.parentElement) section.parentElement.scrollLeft = 0;
      const scroller = section.querySelector("[data-card-id]")?.closest(".overflow-y-auto");
      if (scroller) scroller.scrollTop = scroller.scrollHeight;
    });
    const last = column(page, "Long").getByRole("button", { name: "L60", exact: true });
    await last.waitFor();
    const end = await last.boundingBox();
    if (!end) throw new Error("no last card");
    await dragTo(
      page,
      column(page, "Short").getByRole("button", { name: "S2", exact: true }),
      end.x + end.width / 2,
      end.y + end.height - 3,
    );
    await expect
      .poll(() => storedTitles(sessionA, board.id, lists.Long).then((t) => t.slice(-2)))
      .toEqual(["L60", "S2"]);
    expect(await storedTitles(sessionA, board.id, lists.Short)).toEqual([]);

    // And into an empty column, from far down the long one.
    const box = await column(page, "Void").boundingBox();
    if (!box) throw new Error("no empty column");
    await dragTo(page, last, box.x + box.width / 2, box.y + box.height / 2);
    await expect.poll(() => storedTitles(sessionA, board.id, lists.Void)).toEqual(["L60"]);
  });

  it("puts focus in a list's name field when Rename is chosen from its menu", async () => {
    const page = a.page;
    // By its id: while it is renamed the list has no heading to find it by.
    const id = await column(page, "Void").getAttribute("data-list-id");
    const list = page.locator(`main section[data-list-id="${id}"]`);
    await list.getByRole("button", { name: "List actions", exact: true }).click();
    await page.getByRole("menuitem", { name: "Rename" }).click();
    const field = list.getByLabel("List name");
    await expect.poll(() => field.evaluate((input) => input === document.activeElement)).toBe(true);
    await page.keyboard.press("Control+A");
    await page.keyboard.type("Parked");
    await page.keyboard.press("Enter");
    await column(page, "Parked").waitFor();
  });
});

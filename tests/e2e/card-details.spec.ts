// Two people on one card: what A adds in the card dialog shows live in B's open dialog
// and on B's board tile, and B's save of the description never wipes what A is typing.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { demoAccounts } from "./support/accounts";
import { launchBrowser, type UserWindow } from "./support/browser";
import { type ApiSession, chatRequest, openSignedIn, signInViaApi, switchViaApi } from "./support/session";

const dialog = (page: Page) => page.getByRole("dialog", { name: "Card details" });

/** A board of A's with one card, open in both people's dialogs. */
interface SharedCard {
  browser: Browser;
  a: UserWindow;
  b: UserWindow;
  sessionB: ApiSession;
  boardId: string;
  cardId: string;
}

async function openSharedCard(boardName: string, title: string): Promise<SharedCard> {
  const browser = await launchBrowser();
  const sessionB = await signInViaApi(demoAccounts.oneWorkspace);
  const sessionA = await switchViaApi(await signInViaApi(demoAccounts.twoWorkspaces), sessionB.orgId ?? "");
  const { board } = await chatRequest<{ board: { id: string } }>(sessionA, "POST", "/task-boards", {
    name: `${boardName} ${Date.now()}`,
  });
  const { list } = await chatRequest<{ list: { id: string } }>(
    sessionA,
    "POST",
    `/task-boards/${board.id}/lists`,
    { name: "Doing" },
  );
  const { card } = await chatRequest<{ card: { id: string } }>(
    sessionA,
    "POST",
    `/task-lists/${list.id}/cards`,
    {
      title,
    },
  );
  const a = await openSignedIn(browser, sessionA, `/?view=tasks&boardId=${board.id}`);
  const b = await openSignedIn(browser, sessionB, `/?view=tasks&boardId=${board.id}`);
  for (const user of [a, b]) await user.page.getByRole("button", { name: title, exact: true }).click();
  for (const user of [a, b]) await dialog(user.page).getByText("No checklist items yet.").waitFor();
  return { browser, a, b, sessionB, boardId: board.id, cardId: card.id };
}

describe("card details", () => {
  let browser: Browser;
  let a: UserWindow;
  let b: UserWindow;

  beforeAll(async () => {
    ({ browser, a, b } = await openSharedCard("Card board", "Launch"));
  });
  afterAll(async () => {
    await browser?.close();
  });

  it("follows A's labels, assignee, due date, checklist, attachment and comment in B's dialog and tile", async () => {
    const pa = a.page;
    const da = dialog(pa);

    await da.getByRole("button", { name: "Add labels" }).click();
    await pa.getByLabel("New label name").fill("Urgent");
    await pa.getByRole("button", { name: "Use #f87168" }).click();
    await pa.getByRole("button", { name: "Create label" }).click();
    await pa.keyboard.press("Escape");
    await da.getByRole("button", { name: "Remove label" }).waitFor();

    await da.getByRole("button", { name: "Unassigned" }).click();
    await pa.getByLabel("Search members…").fill(demoAccounts.oneWorkspace);
    await pa
      .getByRole("dialog")
      .last()
      .getByRole("button")
      .filter({ hasNotText: "Unassign" })
      .first()
      .click();

    await da.getByRole("button", { name: "Set due date" }).click();
    await pa.getByRole("button", { name: "Previous month" }).click();
    await pa.getByRole("dialog").last().getByText("1", { exact: true }).click();

    await da.getByRole("button", { name: "Add checklist" }).click();
    const itemField = da.getByLabel("Add an item");
    for (const text of ["Build", "Test"]) {
      await itemField.fill(text);
      await itemField.press("Enter");
      await da.getByRole("checkbox", { name: text }).waitFor();
    }
    await da.getByRole("checkbox", { name: "Build" }).check();
    await da.getByText("50%").waitFor();

    await da.locator('input[type="file"]').setInputFiles({
      name: "plan.txt",
      mimeType: "text/plain",
      buffer: Buffer.from("the plan"),
    });
    await da.getByRole("button", { name: "Upload" }).click();
    await da.getByRole("button", { name: "Remove attachment" }).waitFor();

    const comment = da.getByRole("textbox", { name: "Write a comment..." });
    await comment.click();
    await pa.keyboard.type("Ready when the tests pass");
    await da.getByRole("button", { name: "Comment", exact: true }).click();
    await da.getByText("Ready when the tests pass").waitFor();

    // B's dialog follows live.
    const db = dialog(b.page);
    await db.getByText("Urgent").waitFor();
    await db.getByText("50%").waitFor();
    await db.getByText("plan.txt").first().waitFor();
    await db.getByText("Ready when the tests pass").waitFor();
    await expect.poll(() => db.getByRole("checkbox", { name: "Build" }).isChecked()).toBe(true);
    await db.getByText("less than a minute ago").first().waitFor();

    // A's log names the assignee and the due date as well as the details.
    await da.getByRole("button", { name: "Show activity details" }).click();
    await da.getByText("assigned this card to Sam Okafor").waitFor();
    await da.getByText("set the due date").waitFor();

    // B's tile shows the overdue date, the assignee, the label, checklist progress and counts.
    await b.page.keyboard.press("Escape");
    const tile = b.page.locator("[data-card-id]").filter({ hasText: "Launch" });
    await expect.poll(() => tile.locator("[data-overdue]").getAttribute("data-overdue")).toBe("true");
    await tile.getByRole("list", { name: "Labels" }).getByText("Urgent").waitFor();
    await tile.getByText("1/2").waitFor();
    await tile.getByRole("img", { name: "1 comment" }).waitFor();
    await tile.getByRole("img", { name: "1 attachment" }).waitFor();
    // Its label's text reads on the label's colour: black on the light red.
    expect(await tile.getByText("Urgent").evaluate((chip) => getComputedStyle(chip).color)).toBe(
      "rgb(0, 0, 0)",
    );
    // And so does A's, from A's own changes, after a reload.
    await pa.keyboard.press("Escape");
    await pa.reload();
    const tileA = pa.locator("[data-card-id]").filter({ hasText: "Launch" });
    await tileA.getByText("1/2").waitFor();
    await tileA.getByRole("img", { name: "1 attachment" }).waitFor();
  });

  it("copies a link that opens the card for someone else", async () => {
    const pa = a.page;
    await pa.locator("[data-card-id]").filter({ hasText: "Launch" }).click();
    await pa.evaluate(() => {
      navigator.clipboard.writeText = async (text: string) => {
        (window as unknown as { copied: string }).copied = text;
      };
    });
    await dialog(pa).getByRole("button", { name: "Copy link" }).click();
    await dialog(pa).getByText("Link copied").waitFor();
    const link = await pa.evaluate(() => (window as unknown as { copied: string }).copied);
    await b.page.goto(link);
    await expect.poll(() => dialog(b.page).getByLabel("Card title").inputValue()).toBe("Launch");
    // The link is spent once opened: closing the dialog leaves the board, not the card.
    await b.page.keyboard.press("Escape");
    await expect.poll(() => new URL(b.page.url()).searchParams.get("cardId")).toBeNull();
    expect(new URL(b.page.url()).searchParams.get("boardId")).toBe(new URL(link).searchParams.get("boardId"));
  });
});

describe("a description saved by someone else", () => {
  let room: SharedCard;

  beforeAll(async () => {
    room = await openSharedCard("Notes board", "Plan");
  });
  afterAll(async () => {
    await room?.browser.close();
  });

  it("keeps A's typed text, names B, and lets A use B's text or keep and save A's own", async () => {
    const { a, b, sessionB, boardId, cardId } = room;
    const description = (page: Page) => dialog(page).getByRole("textbox", { name: "Description" });
    const save = (page: Page) => dialog(page).getByRole("button", { name: "Save", exact: true });
    const notice = dialog(a.page).getByText("Changed by Sam Okafor. Keep yours or use theirs.");
    const stored = async () =>
      (
        await chatRequest<{ board: unknown; cards: Array<{ id: string; description: string | null }> }>(
          sessionB,
          "GET",
          `/task-boards/${boardId}`,
        )
      ).cards.find((card) => card.id === cardId)?.description;

    // A card without a description opens with its editor; A types and does not save.
    await description(a.page).click();
    await a.page.keyboard.type("A's plan");
    await description(b.page).click();
    await b.page.keyboard.type("B's plan");
    await save(b.page).click();
    await expect.poll(stored).toBe("<p>B's plan</p>");

    await notice.waitFor();
    expect(await description(a.page).innerText()).toBe("A's plan");
    await dialog(a.page).getByRole("button", { name: "Use theirs" }).click();
    await expect.poll(() => description(a.page).innerText()).toBe("B's plan");
    expect(await notice.count()).toBe(0);

    await description(a.page).click();
    await a.page.keyboard.press("End");
    await a.page.keyboard.type(", A's way");
    await dialog(b.page).getByRole("button", { name: "Edit" }).click();
    await description(b.page).click();
    await b.page.keyboard.press("End");
    await b.page.keyboard.type(", B's way");
    await save(b.page).click();
    await expect.poll(stored).toBe("<p>B's plan, B's way</p>");
    await notice.waitFor();
    await dialog(a.page).getByRole("button", { name: "Keep yours" }).click();
    expect(await description(a.page).innerText()).toBe("B's plan, A's way");
    await save(a.page).click();
    await expect.poll(stored).toBe("<p>B's plan, A's way</p>");
    // B had nothing typed, so B's dialog shows A's text.
    await dialog(b.page).getByText("B's plan, A's way").waitFor();
    // Each saved description is a line of the log.
    await dialog(a.page).getByRole("button", { name: "Show activity details" }).click();
    await dialog(a.page).getByText("added a description").waitFor();
    await expect.poll(() => dialog(a.page).getByText("changed the description").count()).toBe(2);
  });
});

// Two people write to each other through the real editor: formatting, links,
// lists, code, mentions, inline edits, a private channel and a poll, all live. An inline
// edit keeps what was typed when the message changes underneath from another window.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import { demoAccounts } from "./support/accounts";
import { launchBrowser, type UserWindow } from "./support/browser";
import { type ApiSession, chatRequest, openSignedIn, signInViaApi, switchViaApi } from "./support/session";

interface Member {
  id: string;
  email: string;
  first_name: string;
  last_name: string;
}

function composer(page: Page) {
  return page.getByRole("textbox", { name: "Message #general" });
}

/** The newest message of the open channel whose body holds `text`. */
function newestWith(page: Page, text: string) {
  return page
    .locator("main [data-message-id]")
    .filter({ has: page.locator(".message-body", { hasText: text }) })
    .last();
}

async function send(page: Page, type: () => Promise<void>): Promise<void> {
  await composer(page).click();
  await type();
  await page.getByRole("button", { name: "Send" }).click();
}

describe("writing, live for two people", () => {
  let browser: Browser;
  let a: UserWindow;
  let b: UserWindow;
  let sessionA: ApiSession;
  let sessionB: ApiSession;
  let memberB: Member;

  beforeAll(async () => {
    browser = await launchBrowser();
    sessionB = await signInViaApi(demoAccounts.oneWorkspace);
    sessionA = await switchViaApi(await signInViaApi(demoAccounts.twoWorkspaces), sessionB.orgId ?? "");
    const { members } = (await (
      await fetch(`${inject("coreUrl")}/orgs/${sessionA.orgId}/members`, {
        headers: { authorization: `Bearer ${sessionA.token}` },
      })
    ).json()) as { members: Member[] };
    memberB = members.find((m) => m.id === sessionB.userId) as Member;
    a = await openSignedIn(browser, sessionA, "/");
    b = await openSignedIn(browser, sessionB, "/");
    for (const user of [a, b]) await composer(user.page).waitFor();
  });
  afterAll(async () => {
    await browser?.close();
  });

  it("carries bold, links, lists, code and a mention to the other person exactly", async () => {
    const stamp = Date.now();
    const { keyboard } = a.page;
    await send(a.page, async () => {
      await keyboard.press("Control+b");
      await keyboard.type(`bold ${stamp}`);
      await keyboard.press("Control+b");
      await keyboard.type(" and https://example.test/docs ");
    });
    await send(a.page, async () => {
      await keyboard.type(`- first ${stamp}`);
      await keyboard.press("Shift+Enter");
      await keyboard.type("second");
    });
    await send(a.page, async () => {
      await keyboard.type("```");
      await keyboard.press("Enter");
      await keyboard.type(`const answer${stamp} = 42;`);
    });
    await send(a.page, async () => {
      await keyboard.type(`Thanks ${stamp} @${memberB.first_name.slice(0, 3)}`);
      await a.page.getByRole("listbox").getByText(memberB.first_name, { exact: false }).first().waitFor();
      await keyboard.press("Enter");
    });

    const bold = newestWith(b.page, `bold ${stamp}`);
    await bold.waitFor();
    expect(await bold.locator(".message-body strong").textContent()).toBe(`bold ${stamp}`);
    const link = bold.locator('.message-body a[href="https://example.test/docs"]');
    expect(await link.getAttribute("target")).toBe("_blank");
    expect(await link.getAttribute("rel")).toContain("noopener");

    const list = newestWith(b.page, `first ${stamp}`);
    await list.waitFor();
    expect(await list.locator(".message-body ul > li").allTextContents()).toEqual([
      `first ${stamp}`,
      "second",
    ]);

    const code = newestWith(b.page, `answer${stamp}`);
    await code.waitFor();
    expect(await code.locator(".message-body pre code").textContent()).toBe(`const answer${stamp} = 42;`);
    expect(await code.locator(".message-body pre code .hljs-keyword").first().textContent()).toBe("const");

    const mention = newestWith(b.page, `Thanks ${stamp}`);
    await mention.waitFor();
    expect(await mention.locator(".message-body span.mention").getAttribute("data-id")).toBe(memberB.id);

    // The person mentioned gets it in their mentions.
    await expect
      .poll(async () => {
        const answer = await chatRequest<{ mentions?: unknown[] }>(sessionB, "GET", "/mentions");
        return JSON.stringify(answer).includes(`Thanks ${stamp}`);
      })
      .toBe(true);
  });

  it("carries an inline edit to the other person", async () => {
    const stamp = Date.now();
    await send(a.page, () => a.page.keyboard.type(`draft ${stamp}`));
    const mine = newestWith(a.page, `draft ${stamp}`);
    await mine.waitFor();
    await mine.hover();
    await mine
      .getByRole("toolbar", { name: "Message actions" })
      .getByRole("button", { name: "Edit message" })
      .click();
    const editor = a.page.getByRole("textbox", { name: "Edit message..." });
    await editor.click();
    await a.page.keyboard.press("Control+a");
    await a.page.keyboard.type(`final ${stamp}`);
    await a.page.keyboard.press("Enter");
    await newestWith(b.page, `final ${stamp}`).waitFor();
    expect(await newestWith(b.page, `draft ${stamp}`).count()).toBe(0);
  });

  it("keeps an inline edit when another window changes the message, and lets the user choose", async () => {
    const stamp = Date.now();
    const elsewhere = await openSignedIn(browser, sessionA, "/");
    try {
      await composer(elsewhere.page).waitFor();
      await send(a.page, () => a.page.keyboard.type(`note ${stamp}`));
      const openEditor = async (page: Page) => {
        const item = newestWith(page, `${stamp}`);
        await item.hover();
        await item
          .getByRole("toolbar", { name: "Message actions" })
          .getByRole("button", { name: "Edit message" })
          .click();
        const editor = page.getByRole("textbox", { name: "Edit message..." });
        await editor.click();
        await page.keyboard.press("End");
        return editor;
      };
      const editElsewhere = async (text: string) => {
        await openEditor(elsewhere.page);
        await elsewhere.page.keyboard.press("Control+a");
        await elsewhere.page.keyboard.type(text);
        await elsewhere.page.keyboard.press("Enter");
        await newestWith(b.page, text).waitFor();
      };
      const notice = a.page.getByText("Changed by you. Keep yours or use theirs.");

      const editor = await openEditor(a.page);
      await a.page.keyboard.type(" from here");
      await editElsewhere(`there ${stamp}`);
      await notice.waitFor();
      expect(await editor.innerText()).toBe(`note ${stamp} from here`);
      await a.page.getByRole("button", { name: "Use theirs" }).click();
      await expect.poll(() => editor.innerText()).toBe(`there ${stamp}`);

      await editor.click();
      await a.page.keyboard.press("End");
      await a.page.keyboard.type(" and here");
      await editElsewhere(`third ${stamp}`);
      await notice.waitFor();
      await a.page.getByRole("button", { name: "Keep yours" }).click();
      expect(await notice.count()).toBe(0);
      await editor.click();
      await a.page.keyboard.press("Enter");
      await newestWith(b.page, `there ${stamp} and here`).waitFor();
      await newestWith(elsewhere.page, `there ${stamp} and here`).waitFor();
    } finally {
      await elsewhere.context.close();
    }
  });

  it("keeps each draft with its channel: one is sent from general while random's waits", async () => {
    const stamp = Date.now();
    const channels = a.page.getByRole("region", { name: "Channels" });
    const random = a.page.getByRole("textbox", { name: "Message #random" });
    await composer(a.page).click();
    await a.page.keyboard.type(`for general ${stamp}`);
    await channels.getByRole("button", { name: /random/ }).click();
    await random.click();
    expect(await random.textContent()).toBe("");
    await a.page.keyboard.type(`for random ${stamp}`);

    await channels.getByRole("button", { name: /general/ }).click();
    expect(await composer(a.page).textContent()).toBe(`for general ${stamp}`);
    await composer(a.page).click();
    await a.page.keyboard.press("Enter");
    await newestWith(b.page, `for general ${stamp}`).waitFor();
    expect(await composer(a.page).textContent()).toBe("");

    await channels.getByRole("button", { name: /random/ }).click();
    expect(await random.textContent()).toBe(`for random ${stamp}`);
    // The next cases start from empty composers.
    await random.click();
    await a.page.keyboard.press("Control+A");
    await a.page.keyboard.press("Backspace");
    await channels.getByRole("button", { name: /general/ }).click();
    await composer(a.page).waitFor();
  });

  it("makes a private channel, adds the other person, and they see it appear", async () => {
    const name = `plans-${Date.now()}`;
    await a.page.getByRole("button", { name: "Create channel" }).click();
    const dialog = a.page.getByRole("dialog", { name: "Create Channel" });
    await dialog.getByLabel("Channel name *").fill(name);
    await dialog.getByText("Private", { exact: true }).click();
    await dialog.getByRole("button", { name: "Create Channel" }).click();
    await a.page.waitForURL(/channelId=/);
    await a.page
      .getByRole("heading", { name: `#${name}` })
      .or(a.page.getByText(`#${name}`).first())
      .first()
      .waitFor();

    await a.page.getByRole("button", { name: "Channel details" }).click();
    await a.page.getByRole("button", { name: "Add Members" }).click();
    const picker = a.page.getByRole("dialog", { name: "Add members" });
    await picker.getByText(memberB.email).click();
    await b.page.getByRole("region", { name: "Channels" }).getByText(name, { exact: true }).waitFor();
  });

  it("posts a poll that both see", async () => {
    await a.page
      .getByRole("region", { name: "Channels" })
      .getByRole("button", { name: /general/ })
      .click();
    await composer(a.page).click();
    await a.page.keyboard.type("/poll");
    await a.page.keyboard.press("Enter");
    const dialog = a.page.getByRole("dialog", { name: "Create Poll" });
    const question = `Where to meet ${Date.now()}?`;
    await dialog.getByLabel("Question").fill(question);
    await dialog.getByLabel("Option 1", { exact: true }).fill("Berlin");
    await dialog.getByLabel("Option 2", { exact: true }).fill("Lisbon");
    await dialog.getByRole("button", { name: "Add Option" }).click();
    await dialog.getByLabel("Option 3", { exact: true }).fill("Oslo");
    await dialog.getByRole("button", { name: "Create Poll" }).click();
    await dialog.waitFor({ state: "detached" });
    expect(await composer(a.page).textContent()).toBe("");

    const { channels } = await chatRequest<{ channels: Array<{ id: string; name: string }> }>(
      sessionA,
      "GET",
      "/channels",
    );
    const general = channels.find((c) => c.name === "general")?.id;
    const page = await chatRequest<{ messages: Array<{ id: number; blocks?: unknown }> }>(
      sessionA,
      "GET",
      `/channels/${general}/bootstrap`,
    );
    const poll = page.messages.filter((m) => JSON.stringify(m.blocks ?? "").includes(question)).pop();
    expect(poll).toBeDefined();
    for (const user of [a, b]) await user.page.locator(`main [data-message-id="${poll?.id}"]`).waitFor();
  });
});

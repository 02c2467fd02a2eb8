// The first screen in a real browser: what it asks for before its first message row is painted,
// and the composer's plain field becoming the rich-text editor without losing what was typed.
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { demoAccounts } from "./support/accounts";
import { launchBrowser } from "./support/browser";
import {
  type ApiSession,
  channelNamed,
  chatRequest,
  openSignedIn,
  postMessage,
  signInViaApi,
} from "./support/session";
import { openChannel } from "./support/timeline";

const EDITOR_SCRIPT = /\/MessageRichTextEditor-[^/]*\.js$/;
const HIGHLIGHTER_SCRIPT = /\/highlight-[^/]*\.js$/;

describe("the first screen", () => {
  let browser: Browser;
  let session: ApiSession;
  let general: string;
  let random: string;
  let withCode: string;

  beforeAll(async () => {
    browser = await launchBrowser();
    session = await signInViaApi(demoAccounts.oneWorkspace);
    general = await channelNamed(session, "general");
    random = await channelNamed(session, "random");
    // Code on screen, in a channel of its own so that other journeys' channels stay as they were:
    // the highlighter is wanted, but not before the rows are painted.
    const { channel } = await chatRequest<{ channel: { id: string } }>(session, "POST", "/channels", {
      name: `first-screen-${Date.now()}`,
      description: null,
      isPublic: true,
      orgId: session.orgId,
    });
    withCode = channel.id;
    await postMessage(session, withCode, '<pre><code class="language-ts">const first = 1;</code></pre>');
  });
  afterAll(async () => {
    await browser?.close();
  });

  it("paints its rows before it asks for the editor or the highlighter, then gets both", async () => {
    const user = await openSignedIn(browser, session, `/?channelId=${withCode}`);
    // Reopened with the page's own record of what it asked for by the first painted row.
    await user.context.addInitScript(() => {
      new MutationObserver((_records, observer) => {
        if (!document.querySelector("main [data-message-id]")) return;
        observer.disconnect();
        requestAnimationFrame(() =>
          setTimeout(() => {
            const names = performance.getEntriesByType("resource").map((entry) => entry.name);
            (window as unknown as { firstScreen: string[] }).firstScreen = names.filter((n) =>
              n.endsWith(".js"),
            );
          }, 0),
        );
      }).observe(document, { childList: true, subtree: true });
    });
    await user.page.reload();
    await user.page.waitForFunction(() => "firstScreen" in window);
    const asked = await user.page.evaluate(
      () => (window as unknown as { firstScreen: string[] }).firstScreen,
    );
    expect(asked.some((name) => /\/WorkspaceRoute-/.test(name))).toBe(true);
    expect(asked.filter((name) => EDITOR_SCRIPT.test(name) || HIGHLIGHTER_SCRIPT.test(name))).toEqual([]);

    // After the paint both arrive: the composer becomes the editor, the code gets its colours.
    const composer = user.page.getByRole("form", { name: "Message composer" });
    await composer.locator('[contenteditable="true"]').waitFor();
    const code = user.page.locator("main .message-body pre code", { hasText: "const first = 1;" }).last();
    await code.locator(".hljs-keyword").first().waitFor();
    expect(await code.locator(".hljs-keyword").first().textContent()).toBe("const");
    await user.context.close();
  });

  it("hands each channel's typed text and the caret to the editor when it arrives", async () => {
    const user = await openSignedIn(browser, session, `/?channelId=${general}`);
    // The editor's script is held back until the test lets it through.
    let release = () => {};
    const held = new Promise<void>((resolve) => {
      release = resolve;
    });
    await user.context.route(EDITOR_SCRIPT, async (route) => {
      await held;
      await route.continue();
    });
    await user.page.reload();
    const plain = (name: string) =>
      user.page.locator(`form[aria-label="Message composer"] textarea[aria-label="Message #${name}"]`);
    await plain("general").waitFor();
    await plain("general").click();
    await user.page.keyboard.type("hello world");
    await openChannel(user, "random", random);
    await plain("random").click();
    await user.page.keyboard.type("second draft");
    await openChannel(user, "general", general);
    expect(await plain("general").inputValue()).toBe("hello world");
    await plain("general").click();
    await user.page.keyboard.press("End");
    for (let i = 0; i < 5; i++) await user.page.keyboard.press("ArrowLeft");

    release();
    const editor = user.page
      .getByRole("form", { name: "Message composer" })
      .locator('[contenteditable="true"]');
    await editor.waitFor();
    await expect.poll(() => editor.evaluate((element) => element === document.activeElement)).toBe(true);
    await user.page.keyboard.type("X");
    expect(await editor.textContent()).toBe("hello Xworld");

    await openChannel(user, "random", random);
    const other = user.page
      .getByRole("form", { name: "Message composer" })
      .locator('[contenteditable="true"]');
    await other.waitFor();
    expect(await other.textContent()).toBe("second draft");
    await user.context.close();
  });
});

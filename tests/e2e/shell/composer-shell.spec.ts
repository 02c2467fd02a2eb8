// Writing in the real shell: a draft outlives quitting the program, and the emoji picker
// draws its bundled data in the shell's web view.
import { existsSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { demoAccounts } from "../support/accounts";
import { type ApiSession, signInViaApi, switchViaApi } from "../support/session";
import { journeyShellBinary, makeHome, ShellSession, storeSession, waitFor } from "../support/shell";

const rigDir = process.env.QUORVEL_RIG_DIR;
const COMPOSER = '[aria-label="Message #general"][contenteditable="true"]';

async function openWorkspace(shell: ShellSession): Promise<void> {
  await shell.navigate("quorvel://localhost/");
  await shell.waitForElement(COMPOSER, 20_000);
}

const composerText = (shell: ShellSession) =>
  shell.execute<string>("return document.querySelector(arguments[0]).textContent", COMPOSER);

describe.runIf(rigDir && existsSync(journeyShellBinary))("writing in the shell", () => {
  const home = makeHome();
  let session: ApiSession;
  let shell: ShellSession | undefined;

  beforeAll(async () => {
    const me = await signInViaApi(demoAccounts.oneWorkspace);
    session = await switchViaApi(me, me.orgId ?? "");
  });
  afterAll(async () => {
    await shell?.quit();
    home.remove();
  });

  it("finds the draft again after the program was quit and started anew", async () => {
    const stamp = `kept ${Date.now()}`;
    shell = await ShellSession.launch({ home: home.dir, binary: journeyShellBinary });
    await storeSession(shell, session);
    await openWorkspace(shell);
    await shell.click(COMPOSER);
    await shell.type(COMPOSER, stamp);
    await waitFor(async () => (await composerText(shell as ShellSession)) === stamp, 5_000);
    await shell.quit();

    shell = await ShellSession.launch({ home: home.dir, binary: journeyShellBinary });
    await openWorkspace(shell);
    await waitFor(async () => (await composerText(shell as ShellSession)) === stamp, 10_000);
  });

  it("inserts an emoji found by searching the picker after the restored draft", async () => {
    const current = shell as ShellSession;
    await current.click('[aria-label="Insert emoji"]');
    await current.waitForElement("[frimousse-search]", 10_000);
    await current.type("[frimousse-search]", "party popper");
    const popper = '[frimousse-list] [aria-label="Party popper"]';
    await current.waitForElement(popper, 10_000);
    // The list draws its rows again while the search settles (and once more when the fonts'
    // coverage is known); a click whose press and release land on two different rows is no
    // click. Click again only while nothing was inserted and the row is still offered.
    for (let attempt = 1; ; attempt++) {
      await current.click(popper);
      const inserted = await waitFor(async () => (await composerText(current)).includes("🎉"), 3_000).then(
        () => true,
        () => false,
      );
      if (inserted || attempt >= 3) break;
      await current.waitForElement(popper, 5_000);
    }
    expect(await composerText(current)).toMatch(/^kept \d+🎉$/);
  });
});

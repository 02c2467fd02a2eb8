// Signing in inside the real shell against the journey services: the session
// lives in the shell's own web data and survives a restart.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, describe, expect, inject, it } from "vitest";
import { demoAccounts } from "../support/accounts";
import { chatRequest, signInViaApi, switchViaApi } from "../support/session";
import { journeyShellBinary, makeHome, ShellSession, waitFor } from "../support/shell";

const rigDir = process.env.QUORVEL_RIG_DIR;

async function pathname(shell: ShellSession): Promise<string> {
  return shell.execute<string>("return location.pathname");
}

function openedUrls(): string {
  const path = join(rigDir ?? "", "opened-urls.txt");
  return existsSync(path) ? readFileSync(path, "utf8") : "";
}

describe.runIf(rigDir && existsSync(journeyShellBinary))("signing in inside the shell", () => {
  const home = makeHome();
  afterAll(() => home.remove());

  it("starts on the sign-in screen for a fresh profile and opens past it after a restart", async () => {
    const first = await ShellSession.launch({ home: home.dir, binary: journeyShellBinary });
    try {
      await waitFor(async () => (await pathname(first)) === "/login", 15_000);
      await first.waitForElement("input[type=email]");
      await first.type("input[type=email]", demoAccounts.oneWorkspace);
      await first.type("input[type=password]", inject("demoPassword"));
      await first.click("//button[normalize-space()='Sign in']");
      await waitFor(async () => (await pathname(first)) === "/", 15_000);
      expect(await first.execute("return Boolean(localStorage.getItem('token'))")).toBe(true);
    } finally {
      await first.quit();
    }

    const second = await ShellSession.launch({ home: home.dir, binary: journeyShellBinary });
    try {
      // The guard finds the stored session and lets the workspace route through to a channel.
      await waitFor(
        async () => (await second.execute<string>("return location.search")).includes("channelId="),
        15_000,
      );
      expect(await pathname(second)).toBe("/");

      // The shell's user agent names macOS, but the shell runs on Linux: shortcuts are named with Ctrl.
      await second.waitForElement("[aria-label^='Bold']");
      const names = await second.execute<string[]>(
        `return [document.body.innerText, document.querySelector("[aria-label^='Bold']").getAttribute("aria-label")]`,
      );
      expect(names[0]).toContain("Ctrl+K");
      expect(names[0]).not.toContain("⌘");
      expect(names[1]).toBe("Bold (Ctrl+B)");

      // Someone else writes in the open channel; it appears in the window live.
      const me = await signInViaApi(demoAccounts.oneWorkspace);
      const other = await switchViaApi(await signInViaApi(demoAccounts.twoWorkspaces), me.orgId ?? "");
      const channelId = new URLSearchParams(await second.execute<string>("return location.search")).get(
        "channelId",
      );
      const text = `Seen in the desktop window ${Date.now()}`;
      await chatRequest(other, "POST", `/channels/${channelId}/messages`, { text: `<p>${text}</p>` });
      await waitFor(
        async () => (await second.execute<string>("return document.body.innerText")).includes(text),
        10_000,
      );
    } finally {
      await second.quit();
    }
  });

  it("signs up in the window when the build names no web sign-up page", async () => {
    const fresh = makeHome();
    const shell = await ShellSession.launch({ home: fresh.dir, binary: journeyShellBinary });
    try {
      await waitFor(async () => (await pathname(shell)) === "/login", 15_000);
      const handed = openedUrls();
      await shell.click("//button[normalize-space()='Create an account']");
      await waitFor(async () => (await pathname(shell)) === "/signup", 10_000);
      await shell.waitForElement("//h1[normalize-space()='Create your account']");
      expect(openedUrls()).toBe(handed);
    } finally {
      await shell.quit();
      fresh.remove();
    }
  });
});

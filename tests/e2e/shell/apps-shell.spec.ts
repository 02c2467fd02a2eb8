// Connecting an app inside the real shell: the provider's authorisation page opens in the
// window itself, gets no native command there, and its return lands on the Apps view.
import { existsSync } from "node:fs";
import { afterAll, describe, expect, inject, it } from "vitest";
import { demoAccounts } from "../support/accounts";
import { signInViaApi, switchViaApi } from "../support/session";
import { expectNoBridge, journeyShellBinary, makeHome, ShellSession, waitFor } from "../support/shell";

const rigDir = process.env.QUORVEL_RIG_DIR;
const CONNECT = "//button[normalize-space()='Connect GitHub' or normalize-space()='Add GitHub connection']";

describe.runIf(rigDir && existsSync(journeyShellBinary))("app connections inside the shell", () => {
  const home = makeHome();
  afterAll(() => home.remove());

  it("opens the authorisation page without the bridge and returns to the Apps view", async () => {
    const first = await signInViaApi(demoAccounts.twoWorkspaces);
    const other = await signInViaApi(demoAccounts.oneWorkspace);
    const session = await switchViaApi(first, other.orgId ?? "");
    const shell = await ShellSession.launch({ home: home.dir, binary: journeyShellBinary });
    try {
      await shell.waitForLoad();
      await shell.execute(
        `localStorage.setItem("token", arguments[0]); localStorage.setItem("userId", arguments[1]);
         localStorage.setItem("orgId", arguments[2]);`,
        session.token,
        session.userId,
        session.orgId ?? "",
      );
      await shell.navigate("quorvel://localhost/?view=apps");
      await shell.waitForElement(CONNECT, 15_000);

      // The button may show before the screen has what it needs to start a connection (the
      // catalogue is still loading); a click that started nothing is repeated.
      const chat = new URL(inject("chatUrl")).origin;
      let clickedAt = 0;
      await waitFor(async () => {
        if ((await shell.execute<string>("return location.origin")) === chat) return true;
        if (Date.now() - clickedAt > 3000) {
          clickedAt = Date.now();
          await shell.click(CONNECT);
        }
        return false;
      }, 25_000);
      await shell.waitForElement("//button[normalize-space()='Authorise']");
      await expectNoBridge(shell);

      await shell.click("//button[normalize-space()='Authorise']");
      await waitFor(
        async () =>
          (await shell.execute<string>("return document.body.innerText")).includes(
            "GitHub connection is ready. Create a route next.",
          ),
        15_000,
      );
      const href = await shell.execute<string>("return location.href");
      expect(href.startsWith("quorvel://localhost/")).toBe(true);
      expect(href).toContain("view=apps");
      expect(href).not.toContain("installation_id");
      expect(await shell.invoke("plugin:app|version")).toMatchObject({ ok: true });
    } finally {
      await shell.quit();
    }
  });
});

// Checkout inside the real shell: the provider's page opens in the window itself, gets no
// native command there, and sends the window back to the client after paying.
import { existsSync } from "node:fs";
import { afterAll, describe, expect, inject, it } from "vitest";
import {
  expectNoBridge,
  journeyShellBinary,
  makeHome,
  ShellSession,
  storeSession,
  waitFor,
} from "../support/shell";

const rigDir = process.env.QUORVEL_RIG_DIR;

/** A new person with a new workspace that still needs a plan, made through the core service. */
async function newFounder(): Promise<{ token: string; userId: string; orgId: string }> {
  const stamp = Date.now().toString(36);
  const response = await fetch(`${inject("coreUrl")}/auth/signup`, {
    method: "POST",
    headers: { "content-type": "application/json", origin: "quorvel://localhost" },
    body: JSON.stringify({
      email: `shell-${stamp}@rocket.test`,
      password: "Str0ng-pass!",
      firstName: "Shell",
      lastName: "Founder",
      orgName: `Shell ${stamp}`,
      timezone: "UTC",
    }),
  });
  if (response.status !== 201) throw new Error(`sign-up answered ${response.status}`);
  return response.json();
}

describe.runIf(rigDir && existsSync(journeyShellBinary))("checkout inside the shell", () => {
  const home = makeHome();
  afterAll(() => home.remove());

  it("opens the provider's page in the window without the bridge and comes back verified", async () => {
    const founder = await newFounder();
    const shell = await ShellSession.launch({ home: home.dir, binary: journeyShellBinary });
    try {
      await shell.waitForLoad();
      await storeSession(shell, founder);
      await shell.navigate("quorvel://localhost/select-plan");
      await shell.waitForElement("//*[@data-plan='pro']//button", 15_000);
      await shell.click("//*[@data-plan='pro']//button");

      const core = new URL(inject("coreUrl")).origin;
      await waitFor(async () => (await shell.execute<string>("return location.origin")) === core, 15_000);
      await shell.waitForElement("//button[normalize-space()='Pay now']");
      // The provider's page is not the client: the bridge is not there, and a guessed call is refused.
      await expectNoBridge(shell);

      await shell.click("//button[normalize-space()='Pay now']");
      await waitFor(
        async () =>
          (await shell.execute<string>("return location.href")) ===
          "quorvel://localhost/payment-verification",
        15_000,
      );
      await waitFor(
        async () =>
          (await shell.execute<string>("return document.body.innerText")).includes("Payment Successful!"),
        15_000,
      );
      // Back on the client, the bridge answers again.
      expect(await shell.invoke("plugin:app|version")).toMatchObject({ ok: true });
    } finally {
      await shell.quit();
    }
  });
});

// A video call between a person in the real shell (native media on GStreamer's test sources)
// and a person in Chromium (fake camera and microphone): both go live, each receives the
// other's audio and video, and leaving in the shell stops its pipeline.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, describe, expect, it } from "vitest";
import { demoAccounts } from "../support/accounts";
import { fakeMediaFlags, launchBrowser } from "../support/browser";
import { chatRequest, openSignedIn, signInViaApi, switchViaApi } from "../support/session";
import { journeyShellBinary, makeHome, ShellSession, shellDirs, waitFor } from "../support/shell";

const rigDir = process.env.QUORVEL_RIG_DIR;

interface PeerStats {
  peerId: string;
  audioBytesReceived: number;
  videoBytesReceived: number;
  bytesSent: number;
}

const receivesBoth = (stats: PeerStats[]) =>
  stats.some((peer) => peer.audioBytesReceived > 0 && peer.videoBytesReceived > 0);

async function browserStats(page: Page): Promise<PeerStats[]> {
  return page.evaluate(async () => {
    const read = (window as { __quorvelMeetingStats?: () => Promise<PeerStats[]> }).__quorvelMeetingStats;
    return read ? await read() : [];
  });
}

function shellLog(home: string): string {
  const dir = shellDirs(home).logs;
  if (!existsSync(dir)) return "";
  return readdirSync(dir)
    .map((name) => readFileSync(join(dir, name), "utf8"))
    .join("\n");
}

const CALL = "//section[@aria-label='Call']";
const SETUP_JOIN = `${CALL}//button[@aria-label='Join the meeting']`;

describe.runIf(rigDir && existsSync(journeyShellBinary))("a call between the shell and Chromium", () => {
  const home = makeHome();
  afterAll(() => home.remove());

  it("goes live with audio and video both ways, and leaving stops the shell's pipeline", async () => {
    const inShell = await signInViaApi(demoAccounts.oneWorkspace);
    const inBrowser = await switchViaApi(await signInViaApi(demoAccounts.twoWorkspaces), inShell.orgId ?? "");
    const { channel } = await chatRequest<{ channel: { id: string } }>(inBrowser, "POST", "/channels", {
      name: `shell-call-${Date.now()}`,
      description: null,
      isPublic: false,
      orgId: inBrowser.orgId,
    });
    const channelId = String(channel.id);
    await chatRequest(inBrowser, "POST", `/channels/${channelId}/invite`, { userId: inShell.userId });

    const shell = await ShellSession.launch({
      home: home.dir,
      binary: journeyShellBinary,
      env: { QUORVEL_TEST_MEDIA: "1" },
    });
    const browser = await launchBrowser(fakeMediaFlags);
    try {
      await shell.waitForLoad();
      await shell.execute(
        `localStorage.setItem("token", arguments[0]); localStorage.setItem("userId", arguments[1]);
         localStorage.setItem("orgId", arguments[2]);`,
        inShell.token,
        inShell.userId,
        inShell.orgId ?? "",
      );
      await shell.navigate(`quorvel://localhost/?channelId=${channelId}`);
      const user = await openSignedIn(browser, inBrowser, `/?channelId=${channelId}`);
      const page = user.page;
      const start = page.getByRole("button", { name: "Start video call" }).and(page.locator(":enabled"));
      await start.waitFor();
      await start.click();
      const callScreen = page.getByRole("region", { name: "Call", exact: true });
      await callScreen.getByRole("button", { name: "Join the meeting" }).click();

      // The shell's person joins from the ringing card and its setup screen.
      const cardJoin = "//main//section[@aria-label='Video call']//button[normalize-space()='Join']";
      await shell.waitForElement(cardJoin, 20_000);
      await shell.click(cardJoin);
      await shell.waitForElement(SETUP_JOIN, 15_000);
      await shell.click(SETUP_JOIN);

      await callScreen.getByText("Live in this conversation").waitFor({ timeout: 20_000 });
      await shell.waitForElement(`${CALL}//*[normalize-space()='Live in this conversation']`, 20_000);

      await expect.poll(() => browserStats(page), { timeout: 20_000 }).toSatisfy(receivesBoth);
      await waitFor(
        async () =>
          receivesBoth(
            await shell.executeAsync<PeerStats[]>(
              "(window.__quorvelMeetingStats ? window.__quorvelMeetingStats() : Promise.resolve([])).then(done, () => done([]));",
            ),
          ),
        20_000,
        250,
      );
      const native = await shell.invoke("plugin:meeting|stats");
      expect(native.ok && receivesBoth(native.value as PeerStats[])).toBe(true);
      // The other person's video is drawn from the plug-in's frames.
      await shell.waitForElement(
        "//figure[@data-peer!='self']//img[starts-with(@src, 'data:image/jpeg')]",
        10_000,
      );

      await shell.click(`${CALL}//button[normalize-space()='Leave']`);
      await waitFor(
        async () =>
          await shell.execute<boolean>(
            `return !document.evaluate("${CALL}", document, null, 9, null).singleNodeValue`,
          ),
        10_000,
      );
      // The meeting view leaves a moment after it closes; then the plug-in holds no session.
      await waitFor(async () => {
        const after = await shell.invoke("plugin:meeting|stats");
        return after.ok && (after.value as PeerStats[]).length === 0;
      }, 10_000);
      await waitFor(() => shellLog(home.dir).includes("media stopped"), 5_000);

      await callScreen.getByRole("button", { name: "End", exact: true }).click();
      await callScreen.waitFor({ state: "detached" });
    } finally {
      await browser.close();
      await shell.quit();
    }
  });
});

// A video call between a person in the real shell (native media on GStreamer's test sources)
// and a person in Chromium (fake camera and microphone): both go live, each receives the
// other's audio and video, and leaving in the shell stops its pipeline.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, describe, expect, it } from "vitest";
import { journeyShellBinary, makeHome, shellDirs, waitFor } from "../support/shell";
import { CALL, startShellVideoCall } from "../support/shellCall";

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

describe.runIf(rigDir && existsSync(journeyShellBinary))("a call between the shell and Chromium", () => {
  const home = makeHome();
  afterAll(() => home.remove());

  it("goes live with audio and video both ways, and leaving stops the shell's pipeline", async () => {
    const { shell, browser, page, callScreen } = await startShellVideoCall({ home: home.dir });
    try {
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
      // The shell draws the other person's video and the own preview over their tiles, every
      // frame that arrives: counted, not timed.
      const frames = async () => {
        const answer = await shell.invoke("plugin:meeting|video_frames");
        return (answer.ok ? answer.value : {}) as Record<string, { received: number; drawn: number }>;
      };
      let peer = "";
      await waitFor(
        async () => {
          peer = Object.keys(await frames()).find((who) => who !== "self") ?? "";
          return peer !== "" && (await frames())[peer].drawn > 0;
        },
        20_000,
        250,
      );
      const before = await frames();
      await waitFor(async () => (await frames())[peer].received >= before[peer].received + 90, 60_000, 250);
      const after = await frames();
      for (const who of [peer, "self"]) {
        const received = after[who].received - before[who].received;
        const drawn = after[who].drawn - before[who].drawn;
        expect(drawn, `${who}: ${drawn} of ${received} frames drawn`).toBeGreaterThanOrEqual(received / 2);
      }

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

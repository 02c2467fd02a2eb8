// A voice message recorded in the real shell from the rig's file-backed capture device,
// sent, and played by the other person from its compressed rendition.
import { existsSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, describe, expect, inject, it } from "vitest";
import { demoAccounts } from "../support/accounts";
import { launchBrowser } from "../support/browser";
import { chatRequest, openSignedIn, signInViaApi, switchViaApi } from "../support/session";
import { journeyShellBinary, makeHome, ShellSession, shellDirs, waitFor } from "../support/shell";

const rigDir = process.env.QUORVEL_RIG_DIR;

// 16-bit mono at 16 kHz read from capture.raw: a tone, so the recording is not silence.
function captureDevice(home: string): string {
  const raw = join(home, "capture.raw");
  const samples = Buffer.alloc(16000 * 2 * 6);
  for (let i = 0; i < samples.length / 2; i++)
    samples.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / 16000)), i * 2);
  writeFileSync(raw, samples);
  return `pcm.testcap { type file slave.pcm "null" file "/dev/null" infile "${raw}" format "raw" }
pcm.!default { type plug slave { pcm "testcap" format S16_LE rate 16000 channels 1 } }
`;
}

/** The fields of a RIFF WAVE header that make it a playable PCM file. */
function wavHeader(bytes: Buffer) {
  return {
    riff: bytes.toString("ascii", 0, 4),
    wave: bytes.toString("ascii", 8, 12),
    riffSize: bytes.readUInt32LE(4),
    format: bytes.readUInt16LE(20),
    channels: bytes.readUInt16LE(22),
    bits: bytes.readUInt16LE(34),
    data: bytes.toString("ascii", 36, 40),
    dataSize: bytes.readUInt32LE(40),
  };
}

describe.runIf(rigDir && existsSync(journeyShellBinary))("a voice message from the shell", () => {
  const home = makeHome();
  afterAll(() => home.remove());

  it("records, sends, and the other person plays the rendition", async () => {
    const shell = await ShellSession.launch({
      home: home.dir,
      binary: journeyShellBinary,
      asoundrc: captureDevice(home.dir),
    });
    const browser = await launchBrowser();
    try {
      await waitFor(
        async () => (await shell.execute<string>("return location.pathname")) === "/login",
        15_000,
      );
      await shell.waitForElement("input[type=email]");
      await shell.type("input[type=email]", demoAccounts.oneWorkspace);
      await shell.type("input[type=password]", inject("demoPassword"));
      await shell.click("//button[normalize-space()='Sign in']");
      // In the private channel of the two: other journeys read #general from its first message on.
      const sidebarDesign = "//nav[@aria-label='Workspace']//button[contains(normalize-space(), 'design')]";
      await shell.waitForElement(sidebarDesign, 20_000);
      await shell.click(sidebarDesign);
      await shell.waitForElement("[aria-label='Message #design']", 10_000);

      await shell.click("button[aria-label='Record voice message']");
      await shell.waitForElement("//div[@role='dialog' and @aria-label='Recording...']");
      const send = "//div[@role='dialog']//button[normalize-space()='Send']";
      await waitFor(
        async () =>
          shell.execute<boolean>(
            `return !document.evaluate("${send}", document, null, 9, null).singleNodeValue?.disabled`,
          ),
        10_000,
      );
      await new Promise((r) => setTimeout(r, 1200));
      await shell.click(send);
      await shell.waitForElement(
        "//ul[@aria-label='Queued files']//*[starts-with(normalize-space(), 'voice-message-')]",
      );

      // The recording the shell wrote is a well-formed PCM WAV.
      const recordings = shellDirs(home.dir).recordings;
      const [name] = readdirSync(recordings).filter((f) => f.endsWith(".wav"));
      const bytes = readFileSync(join(recordings, name));
      const header = wavHeader(bytes);
      expect(header).toMatchObject({
        riff: "RIFF",
        wave: "WAVE",
        format: 1,
        channels: 1,
        bits: 16,
        data: "data",
      });
      expect(header.riffSize).toBe(bytes.length - 8);
      expect(header.dataSize).toBe(bytes.length - 44);
      expect(header.dataSize).toBeGreaterThan(16000); // more than half a second

      await shell.click("//form[@aria-label='Message composer']//button[@type='submit']");
      await waitFor(
        async () =>
          (await shell.execute<number>("return document.querySelectorAll('main audio').length")) > 0,
        15_000,
      );

      const me = await signInViaApi(demoAccounts.oneWorkspace);
      const listener = await switchViaApi(await signInViaApi(demoAccounts.twoWorkspaces), me.orgId ?? "");
      const { channels } = await chatRequest<{ channels: Array<{ id: string; name: string }> }>(
        listener,
        "GET",
        "/channels",
      );
      const design = channels.find((c) => c.name === "design")?.id;
      const b = await openSignedIn(browser, listener, `/?channelId=${design}`);
      const player = b.page
        .locator("main [data-message-id]")
        .filter({ has: b.page.locator("audio") })
        .last();
      await player.waitFor({ timeout: 20_000 });
      // The rendition replaces the WAV for playback once the service announced it.
      await expect
        .poll(() => player.locator("audio source").getAttribute("type"), { timeout: 20_000 })
        .toBe("audio/ogg");
      const play = player.getByRole("button", { name: "Play" });
      await expect.poll(() => play.isEnabled(), { timeout: 10_000 }).toBe(true);
      await play.click();
      await expect
        .poll(() => player.locator("audio").evaluate((a: HTMLAudioElement) => a.currentTime), {
          timeout: 10_000,
        })
        .toBeGreaterThan(0);
    } finally {
      await browser.close();
      await shell.quit();
    }
  });
});

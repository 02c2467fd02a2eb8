// Interface figures in Debian's Chromium against the stand-in services: time to the
// first painted timeline, channel switches (not yet loaded and cached), and frame
// times and message rows in the page while scrolling back through a channel of 5,000
// messages to its first one (scroll.mjs), and keystroke-to-paint
// latency in the composer with a 2,000-word draft. Prints figures and asserts nothing.
//
//   node scripts/bench/ui.mjs <build-dir>
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { formatComposerLatency, measureComposerLatency } from "./composer.mjs";
import {
  api,
  formatScrollBack,
  HISTORY_CHANNEL,
  journeyPorts,
  launchChromium,
  measureScrollBack,
  openSignedIn,
  seedHistory,
  serveClient,
  switchTo,
  waitForPort,
} from "./scroll.mjs";

const buildDir = process.argv[2] ?? "build";
const clientDir = join(buildDir, "e2e-client");
const services = join(buildDir, "bin", "quorvel-services");
// The journey client is built against these ports (CMake's QUORVEL_E2E_*_PORT).
const ports = journeyPorts(buildDir);
const password = process.env.QUORVEL_DEMO_PASSWORD ?? "quorvel-demo";

const fmt = (ms) => `${ms.toFixed(1)} ms`;

async function main() {
  if (!existsSync(join(clientDir, "index.html")) || !existsSync(services)) {
    throw new Error(`build the e2e-client and quorvel-services targets in ${buildDir} first`);
  }
  const client = await serveClient(clientDir);
  const origin = `http://127.0.0.1:${client.address().port}`;
  const data = mkdtempSync(join(tmpdir(), "quorvel-bench-ui-"));
  const child = spawn(
    services,
    ["--data", data, "--core-port", `${ports.core}`, "--chat-port", `${ports.chat}`, "--cdn-port", `${ports.cdn}`, "--seed", "demo", "--allow-origin", origin],
    { stdio: "ignore", env: { ...process.env, QUORVEL_DEMO_PASSWORD: password } },
  );
  const browser = await launchChromium();
  try {
    await waitForPort(ports.cdn);
    const core = `http://127.0.0.1:${ports.core}`;
    const chat = `http://127.0.0.1:${ports.chat}`;
    const session = await api(core, null, "POST", "/auth/login", { email: "demo2@quorvel.test", password, explicitWorkspaceSelection: true });
    await seedHistory(chat, session);

    const { page } = await openSignedIn(browser, origin, session);
    const first = await page.evaluate(() => window.__firstTimeline);
    console.log(`navigation to first painted timeline: ${fmt(first)}`);

    // Switches: the time from the click to the frame that shows the new channel's messages.
    const uncached = await switchTo(page, "random");
    const cached = await switchTo(page, "general");
    console.log(`channel switch, not loaded before: ${fmt(uncached)}`);
    console.log(`channel switch, cached: ${fmt(cached)}`);

    await switchTo(page, HISTORY_CHANNEL);
    console.log(formatScrollBack(await measureScrollBack(page)));

    await switchTo(page, "general");
    if (await page.$('form[aria-label="Message composer"] .ProseMirror')) {
      console.log(formatComposerLatency(await measureComposerLatency(page)));
    } else {
      console.log("composer keystroke to paint: the channel pane shows no composer");
    }
  } finally {
    await browser.close();
    child.kill("SIGTERM");
    client.close();
    rmSync(data, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});

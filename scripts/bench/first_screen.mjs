// The scripts the first screen waits for, as the page itself saw them: Debian's Chromium opens
// the journey client signed in against the stand-in services, and when the first message row
// of the timeline is painted the page's resource timing names every script requested so far.
// Prints one JSON object ({ paintedMs, scripts: [{ name, startMs }] }) and asserts nothing.
//
//   node scripts/bench/first_screen.mjs <build-dir>
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { api, journeyPorts, launchChromium, serveClient, waitForPort } from "./scroll.mjs";

const buildDir = process.argv[2] ?? "build";
const clientDir = join(buildDir, "e2e-client");
const services = join(buildDir, "bin", "quorvel-services");
const ports = journeyPorts(buildDir);
const password = process.env.QUORVEL_DEMO_PASSWORD ?? "quorvel-demo";

async function main() {
  if (!existsSync(join(clientDir, "index.html")) || !existsSync(services)) {
    throw new Error(`build the e2e-client and quorvel-services targets in ${buildDir} first`);
  }
  const client = await serveClient(clientDir);
  const origin = `http://127.0.0.1:${client.address().port}`;
  const data = mkdtempSync(join(tmpdir(), "quorvel-bench-first-screen-"));
  const child = spawn(
    services,
    [
      "--data", data, "--core-port", `${ports.core}`, "--chat-port", `${ports.chat}`,
      "--cdn-port", `${ports.cdn}`, "--seed", "demo", "--allow-origin", origin,
    ],
    { stdio: "ignore", env: { ...process.env, QUORVEL_DEMO_PASSWORD: password } },
  );
  const browser = await launchChromium();
  try {
    await waitForPort(ports.cdn);
    const session = await api(`http://127.0.0.1:${ports.core}`, null, "POST", "/auth/login", {
      email: "demo2@quorvel.test",
      password,
      explicitWorkspaceSelection: true,
    });
    const context = await browser.newContext({ viewport: { width: 1100, height: 900 } });
    await context.addInitScript((s) => {
      localStorage.setItem("token", s.token);
      localStorage.setItem("userId", String(s.userId));
      localStorage.setItem("orgId", String(s.orgId));
      performance.setResourceTimingBufferSize(1000);
      // The moment the first message row has been painted: after the frame that shows it.
      new MutationObserver((_records, observer) => {
        if (!document.querySelector("main [data-message-id]")) return;
        observer.disconnect();
        requestAnimationFrame(() =>
          setTimeout(() => {
            const painted = performance.now();
            window.__firstScreen = {
              paintedMs: painted,
              scripts: performance
                .getEntriesByType("resource")
                .filter((entry) => new URL(entry.name).pathname.endsWith(".js") && entry.startTime <= painted)
                .map((entry) => ({ name: new URL(entry.name).pathname.split("/").pop(), startMs: entry.startTime })),
            };
          }, 0),
        );
      }).observe(document, { childList: true, subtree: true });
    }, session);
    const page = await context.newPage();
    await page.goto(`${origin}/`);
    await page.waitForFunction(() => window.__firstScreen !== undefined, null, { timeout: 30_000 });
    process.stdout.write(`${JSON.stringify(await page.evaluate(() => window.__firstScreen))}\n`);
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

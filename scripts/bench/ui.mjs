// Interface figures in Debian's Chromium against the stand-in services: time to the
// first painted timeline, channel switches (not yet loaded and cached), and frame
// times and message rows in the page while scrolling back through a channel of 5,000
// messages to its first one, and keystroke-to-paint
// latency in the composer with a 2,000-word draft. Prints figures and asserts nothing.
//
//   node scripts/bench/ui.mjs <build-dir>
import { spawn } from "node:child_process";
import { createReadStream, existsSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";
import { chromium } from "playwright-core";
import { formatComposerLatency, measureComposerLatency } from "./composer.mjs";

const buildDir = process.argv[2] ?? "build";
const clientDir = join(buildDir, "e2e-client");
const services = join(buildDir, "bin", "quorvel-services");
// The journey client is built against these ports (CMake's QUORVEL_E2E_*_PORT).
const portsFile = join(buildDir, "journey-ports.json");
const ports = existsSync(portsFile) ? JSON.parse(readFileSync(portsFile, "utf8")) : { core: 18787, chat: 18788, cdn: 18789 };
const password = process.env.QUORVEL_DEMO_PASSWORD ?? "quorvel-demo";
const MESSAGES = 5000;

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".png": "image/png", ".woff2": "font/woff2" };

function serveClient() {
  const server = createServer((req, res) => {
    let path = join(clientDir, decodeURIComponent(new URL(req.url, "http://x").pathname));
    if (!existsSync(path) || statSync(path).isDirectory()) path = join(clientDir, "index.html");
    res.setHeader("content-type", types[extname(path)] ?? "application/octet-stream");
    createReadStream(path).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

async function waitForPort(port) {
  for (let i = 0; i < 100; i++) {
    try {
      await fetch(`http://127.0.0.1:${port}/`);
      return;
    } catch {
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  throw new Error(`port ${port} did not open`);
}

async function api(base, token, method, path, body) {
  const response = await fetch(`${base}${path}`, {
    method,
    headers: { ...(token ? { authorization: `Bearer ${token}` } : {}), ...(body ? { "content-type": "application/json" } : {}) },
    body: body ? JSON.stringify(body) : undefined,
  });
  if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${await response.text()}`);
  return response.status === 204 ? null : response.json();
}

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1] };
}

const fmt = (ms) => `${ms.toFixed(1)} ms`;

async function main() {
  if (!existsSync(join(clientDir, "index.html")) || !existsSync(services)) {
    throw new Error(`build the e2e-client and quorvel-services targets in ${buildDir} first`);
  }
  const client = await serveClient();
  const origin = `http://127.0.0.1:${client.address().port}`;
  const data = mkdtempSync(join(tmpdir(), "quorvel-bench-ui-"));
  const child = spawn(
    services,
    ["--data", data, "--core-port", `${ports.core}`, "--chat-port", `${ports.chat}`, "--cdn-port", `${ports.cdn}`, "--seed", "demo", "--allow-origin", origin],
    { stdio: "ignore", env: { ...process.env, QUORVEL_DEMO_PASSWORD: password } },
  );
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    args: ["--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--disable-quic"],
  });
  try {
    await waitForPort(ports.cdn);
    const core = `http://127.0.0.1:${ports.core}`;
    const chat = `http://127.0.0.1:${ports.chat}`;
    const session = await api(core, null, "POST", "/auth/login", { email: "demo2@quorvel.test", password, explicitWorkspaceSelection: true });
    const { channel } = await api(chat, session.token, "POST", "/channels", {
      name: "bench-5000",
      description: null,
      isPublic: true,
      orgId: session.orgId,
    });
    const started = Date.now();
    for (let next = 0; next < MESSAGES; ) {
      const batch = [];
      for (let i = 0; i < 32 && next < MESSAGES; i++, next++) {
        batch.push(api(chat, session.token, "POST", `/channels/${channel.id}/messages`, { text: `<p>Benchmark message ${next} with a little <strong>rich</strong> text</p>` }));
      }
      await Promise.all(batch);
    }
    console.log(`seeded ${MESSAGES} messages in ${((Date.now() - started) / 1000).toFixed(1)} s`);

    const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
    await context.addInitScript((s) => {
      localStorage.setItem("token", s.token);
      localStorage.setItem("userId", s.userId);
      localStorage.setItem("orgId", s.orgId);
      // The moment the first message of a timeline is on the page.
      new MutationObserver((_records, observer) => {
        if (document.querySelector("[data-message-id]")) {
          window.__firstTimeline = performance.now();
          observer.disconnect();
        }
      }).observe(document, { childList: true, subtree: true });
    }, session);
    const page = await context.newPage();
    await page.goto(`${origin}/`);
    await page.waitForFunction(() => window.__firstTimeline !== undefined, null, { timeout: 30_000 });
    const first = await page.evaluate(() => window.__firstTimeline);
    console.log(`navigation to first painted timeline: ${fmt(first)}`);

    // Switches: the time from the click to the frame that shows the new channel's messages.
    const switchTo = (name) =>
      page.evaluate(async (channelName) => {
        const rows = [...document.querySelectorAll('nav[aria-label="Workspace"] button')];
        const row = rows.find((b) => b.textContent?.trim().startsWith(channelName));
        const before = document.querySelector("main [data-message-id]")?.getAttribute("data-message-id");
        const t0 = performance.now();
        row.click();
        for (;;) {
          await new Promise((r) => requestAnimationFrame(r));
          const header = document.querySelector("main header")?.textContent ?? "";
          const shown = document.querySelector("main [data-message-id]")?.getAttribute("data-message-id");
          const loading = document.querySelector('main [aria-label="Loading messages"]');
          if (header.includes(channelName) && shown && shown !== before && !loading) return performance.now() - t0;
          if (performance.now() - t0 > 20_000) return Number.NaN;
        }
      }, name);
    const uncached = await switchTo("random");
    const cached = await switchTo("general");
    console.log(`channel switch, not loaded before: ${fmt(uncached)}`);
    console.log(`channel switch, cached: ${fmt(cached)}`);

    await switchTo("bench-5000");
    // Scrolls back until the channel's first message is on screen (or 90 s pass), counting the
    // message rows in the page as it goes.
    const scroll = await page.evaluate(async () => {
      // The timeline's own scroller: the nearest scrolling ancestor of a message row (other parts
      // of the main area, such as the composer, scroll too).
      let container = document.querySelector("main [data-message-id]");
      while (container && !(container.scrollHeight > container.clientHeight + 10 && getComputedStyle(container).overflowY !== "visible"))
        container = container.parentElement;
      const rows = () => document.querySelectorAll("main [data-message-id]").length;
      const atBeginning = () =>
        container.scrollTop === 0 &&
        document.querySelector("main [data-message-id]")?.textContent?.includes("Benchmark message 0 ") &&
        !document.querySelector('main [role="status"]');
      const frames = [];
      const t0 = performance.now();
      let last = t0;
      let maxRows = 0;
      let waited = 0;
      while (!atBeginning() && performance.now() - t0 < 90_000) {
        const stuck = container.scrollTop === 0;
        container.scrollTop = Math.max(0, container.scrollTop - 400);
        await new Promise((r) => requestAnimationFrame(r));
        const now = performance.now();
        // Frames spent at the top of what is loaded, waiting for the next older page.
        if (stuck) waited += now - last;
        frames.push(now - last);
        last = now;
        maxRows = Math.max(maxRows, rows());
      }
      return { frames, seconds: (performance.now() - t0) / 1000, waited: waited / 1000, reached: atBeginning(), rows: rows(), maxRows };
    });
    const frames = summary(scroll.frames);
    console.log(
      `scrolling back through bench-5000 ${scroll.reached ? "to its first message" : "(first message not reached)"} in ${scroll.seconds.toFixed(1)} s: ${scroll.frames.length} frames, median ${fmt(frames.median)}, p95 ${fmt(frames.p95)}, max ${fmt(frames.max)}`,
    );
    console.log(`  of which ${scroll.waited.toFixed(1)} s at the top of the loaded part, waiting for an older page (scrolling 400 px a frame)`);
    console.log(`message rows in the page: ${scroll.rows} at the top, at most ${scroll.maxRows} while scrolling`);

    await switchTo("general");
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

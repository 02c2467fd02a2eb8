// The scripts the first screen waits for, as the page itself saw them: Debian's Chromium opens
// the journey client signed in against the stand-in services, and when the first message row
// of the timeline is painted the page's resource timing names every script requested so far.
// Prints one JSON object ({ paintedMs, scripts: [{ name, startMs }] }) and asserts nothing.
//
//   node scripts/bench/first_screen.mjs <build-dir>
import { spawn } from "node:child_process";
import { createReadStream, existsSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";
import { chromium } from "playwright-core";

const buildDir = process.argv[2] ?? "build";
const clientDir = join(buildDir, "e2e-client");
const services = join(buildDir, "bin", "quorvel-services");
const ports = JSON.parse(readFileSync(join(buildDir, "journey-ports.json"), "utf8"));
const password = process.env.QUORVEL_DEMO_PASSWORD ?? "quorvel-demo";

const types = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".woff2": "font/woff2",
};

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
  for (let i = 0; i < 200; i++) {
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
    headers: {
      ...(token ? { authorization: `Bearer ${token}` } : {}),
      ...(body ? { "content-type": "application/json" } : {}),
    },
    body: body ? JSON.stringify(body) : undefined,
  });
  if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${await response.text()}`);
  return response.status === 204 ? null : response.json();
}

async function main() {
  if (!existsSync(join(clientDir, "index.html")) || !existsSync(services)) {
    throw new Error(`build the e2e-client and quorvel-services targets in ${buildDir} first`);
  }
  const client = await serveClient();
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
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    args: ["--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update"],
  });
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

// Scroll-back frames in Debian's Chromium: the time of every frame while a channel of 5,000
// messages is scrolled back 400 px a frame to its first message, and the message rows in the
// page on the way. Prints figures and asserts nothing.
//
// As a part of another benchmark: `await seedHistory(...)` once, then, on a page that shows the
// channel, `formatScrollBack(await measureScrollBack(page))`.
//
// On its own, several clients side by side against one set of stand-in services, in
// interleaved rounds (all clients must be built for the build directory's journey ports):
//   node scripts/bench/scroll.mjs <build-dir> [rounds] [name=client-dir|name=shell-binary ...]
// A client folder is measured in Chromium; a shell binary (a test build, `quorvel-e2e`) is
// started with a page script that runs the same scroll-back in WebKitGTK, under the desktop
// rig's X server. Without names: the build directory's e2e-client and its quorvel-e2e.
import { spawn } from "node:child_process";
import { createReadStream, existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";
import { pathToFileURL } from "node:url";
import { chromium } from "playwright-core";

export const HISTORY_MESSAGES = 5000;
export const HISTORY_CHANNEL = "bench-5000";
const SCROLL_LIMIT_MS = 90_000;

export function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1] };
}

const fmt = (ms) => `${ms.toFixed(1)} ms`;

export async function api(base, token, method, path, body) {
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

/** Creates the long channel and posts its history, 32 requests at a time. */
export async function seedHistory(chat, session) {
  const { channel } = await api(chat, session.token, "POST", "/channels", {
    name: HISTORY_CHANNEL,
    description: null,
    isPublic: true,
    orgId: session.orgId,
  });
  const started = Date.now();
  for (let next = 0; next < HISTORY_MESSAGES; ) {
    const batch = [];
    for (let i = 0; i < 32 && next < HISTORY_MESSAGES; i++, next++) {
      batch.push(
        api(chat, session.token, "POST", `/channels/${channel.id}/messages`, {
          text: `<p>Benchmark message ${next} with a little <strong>rich</strong> text</p>`,
        }),
      );
    }
    await Promise.all(batch);
  }
  console.log(`seeded ${HISTORY_MESSAGES} messages in ${((Date.now() - started) / 1000).toFixed(1)} s`);
  return channel;
}

/**
 * In the page: clicks a channel in the sidebar and resolves with the time until its messages
 * show. Self-contained, so that the shell's page script can carry its text.
 */
async function switchToInPage(channelName) {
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
}

/**
 * In the page: scrolls the open channel back until its first message is on screen (or `limit`
 * ms pass), timing every frame and counting the message rows in the page as it goes.
 * Self-contained, like the one above.
 */
async function measureInPage(limit) {
  // The timeline's own scroller: the nearest scrolling ancestor of a message row (other parts
  // of the main area, such as the composer, scroll too).
  let container = document.querySelector("main [data-message-id]");
  while (
    container &&
    !(container.scrollHeight > container.clientHeight + 10 && getComputedStyle(container).overflowY !== "visible")
  )
    container = container.parentElement;
  const rows = () => document.querySelectorAll("main [data-message-id]").length;
  const atBeginning = () =>
    container.scrollTop === 0 &&
    document.querySelector("main [data-message-id]")?.textContent?.includes("Benchmark message 0 ") &&
    // The list's own paging spinner; other live regions of the pane are always in the page.
    !document.querySelector('main [data-list-head] [role="status"]');
  // Let the opening settle (first measurements, the first page's follow-ups) before timing.
  for (let i = 0; i < 30; i++) await new Promise((r) => requestAnimationFrame(r));
  const frames = [];
  const t0 = performance.now();
  let last = t0;
  let maxRows = 0;
  let waited = 0;
  // What the reader saw each step move: a message on screen should come down by the whole
  // step; a step that moves it less was taken back by the list.
  let shortSteps = 0;
  const pane = container.getBoundingClientRect();
  const onScreen = () =>
    [...container.querySelectorAll("[data-message-id]")].find((row) => {
      const box = row.getBoundingClientRect();
      return box.top >= pane.top && box.bottom <= pane.bottom;
    });
  while (!atBeginning() && performance.now() - t0 < limit) {
    const stuck = container.scrollTop === 0;
    const to = Math.max(0, container.scrollTop - 400);
    const seen = to > 0 ? onScreen() : undefined;
    const seenTop = seen?.getBoundingClientRect().top;
    container.scrollTop = to;
    await new Promise((r) => requestAnimationFrame(r));
    const now = performance.now();
    // Frames spent at the top of what is loaded, waiting for the next older page.
    if (stuck) waited += now - last;
    // Sub-pixel row heights round a step by a pixel or so; a step taken back loses far more.
    else if (seen?.isConnected && seen.getBoundingClientRect().top - seenTop < 390) shortSteps++;
    frames.push(now - last);
    last = now;
    maxRows = Math.max(maxRows, rows());
  }
  return {
    frames,
    seconds: (performance.now() - t0) / 1000,
    waited: waited / 1000,
    shortSteps,
    reached: atBeginning(),
    rows: rows(),
    maxRows,
    viewport: `${innerWidth}x${innerHeight}`,
  };
}

/** Clicks a channel in the sidebar and resolves with the time until its messages show. */
export function switchTo(page, name) {
  return page.evaluate(switchToInPage, name);
}

/**
 * Scrolls the open channel back until its first message is on screen (or 90 s pass), timing
 * every frame and counting the message rows in the page as it goes.
 */
export function measureScrollBack(page) {
  return page.evaluate(measureInPage, SCROLL_LIMIT_MS);
}

export function formatScrollBack(scroll, label = "") {
  const frames = summary(scroll.frames);
  const name = label ? `${label}: ` : "";
  return [
    `${name}scrolling back through ${HISTORY_CHANNEL} ${scroll.reached ? "to its first message" : "(first message not reached)"} in ${scroll.seconds.toFixed(1)} s: ${scroll.frames.length} frames, median ${fmt(frames.median)}, p95 ${fmt(frames.p95)}, max ${fmt(frames.max)}`,
    `${name}  of which ${scroll.waited.toFixed(1)} s at the top of the loaded part, waiting for an older page (scrolling 400 px a frame)`,
    `${name}message rows in the page: ${scroll.rows} at the top, at most ${scroll.maxRows} while scrolling`,
  ].join("\n");
}

const types = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".woff2": "font/woff2",
};

/** Serves a built client folder on a loopback port of its own (any path falls back to the page). */
export function serveClient(clientDir) {
  const server = createServer((req, res) => {
    let path = join(clientDir, decodeURIComponent(new URL(req.url, "http://x").pathname));
    if (!existsSync(path) || statSync(path).isDirectory()) path = join(clientDir, "index.html");
    res.setHeader("content-type", types[extname(path)] ?? "application/octet-stream");
    createReadStream(path).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

export async function waitForPort(port) {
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

export function journeyPorts(buildDir) {
  const portsFile = join(buildDir, "journey-ports.json");
  return existsSync(portsFile)
    ? JSON.parse(readFileSync(portsFile, "utf8"))
    : { core: 18787, chat: 18788, cdn: 18789 };
}

export function launchChromium() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    args: [
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-quic",
    ],
  });
}

/** A signed-in page of a client, opened at the workspace, timing its first painted message. */
export async function openSignedIn(browser, origin, session) {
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
  return { context, page };
}

/** Receives the shell page's one report; `next()` resolves with the next one to arrive. */
function reportServer() {
  let waiting = null;
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (chunk) => {
      body += chunk;
    });
    req.on("end", () => {
      res.writeHead(204, { "access-control-allow-origin": "*" }).end();
      waiting?.(JSON.parse(body));
      waiting = null;
    });
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () =>
      resolve({
        server,
        url: `http://127.0.0.1:${server.address().port}/report`,
        next: () => new Promise((r) => (waiting = r)),
      }),
    ),
  );
}

/**
 * The page script the shell adds (test builds, `QUORVEL_BENCH_PAGE_SCRIPT`): signs in before the
 * client runs, opens the long channel once a timeline shows, scrolls it back and reports.
 */
function shellPageScript(session, report) {
  const cfg = { ...session, report, channel: HISTORY_CHANNEL, limit: SCROLL_LIMIT_MS };
  return `(() => {
  if (location.protocol !== "quorvel:") return;
  const cfg = ${JSON.stringify(cfg)};
  localStorage.setItem("token", cfg.token);
  localStorage.setItem("userId", cfg.userId);
  localStorage.setItem("orgId", cfg.orgId);
  const switchTo = ${switchToInPage.toString()};
  const measure = ${measureInPage.toString()};
  const send = (body) =>
    fetch(cfg.report, { method: "POST", mode: "no-cors", body: JSON.stringify(body) }).catch(() => undefined);
  new MutationObserver((_records, observer) => {
    if (!document.querySelector("main [data-message-id]")) return;
    observer.disconnect();
    (async () => {
      try {
        await switchTo(cfg.channel);
        send(await measure(cfg.limit));
      } catch (error) {
        send({ error: String(error) });
      }
    })();
  }).observe(document, { childList: true, subtree: true });
})();
`;
}

/** One scroll-back in the shell (under the desktop rig's X server), as its page reports it. */
async function shellScrollBack(binary, session, reports) {
  const home = mkdtempSync(join(tmpdir(), "quorvel-bench-scroll-home-"));
  const script = join(home, "bench-page.js");
  writeFileSync(script, shellPageScript(session, reports.url));
  const arrived = reports.next();
  const child = spawn(binary, [], {
    stdio: "ignore",
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, "data"),
      XDG_CACHE_HOME: join(home, "cache"),
      XDG_CONFIG_HOME: join(home, "config"),
      QUORVEL_BENCH_PAGE_SCRIPT: script,
      QUORVEL_TEST_CONNECT_SRC: new URL(reports.url).origin,
    },
  });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  let timer;
  try {
    const result = await Promise.race([
      arrived,
      exited.then(() => ({ error: "the shell exited" })),
      new Promise((resolve) => {
        timer = setTimeout(() => resolve({ error: "no report within 3 minutes" }), 180_000);
      }),
    ]);
    if (result.error) throw new Error(`${binary}: ${result.error}`);
    return result;
  } finally {
    clearTimeout(timer);
    if (child.exitCode === null) {
      child.kill("SIGTERM");
      await exited;
    }
    rmSync(home, { recursive: true, force: true });
  }
}

async function compare(buildDir, rounds, clients) {
  const services = join(buildDir, "bin", "quorvel-services");
  const ports = journeyPorts(buildDir);
  const password = process.env.QUORVEL_DEMO_PASSWORD ?? "quorvel-demo";
  const servers = [];
  const origins = ["--allow-origin", "quorvel://localhost"];
  for (const client of clients) {
    if (client.shell) {
      if (!existsSync(client.shell)) throw new Error(`no shell at ${client.shell}`);
      continue;
    }
    if (!existsSync(join(client.dir, "index.html"))) throw new Error(`no client in ${client.dir}`);
    const server = await serveClient(client.dir);
    servers.push(server);
    client.origin = `http://127.0.0.1:${server.address().port}`;
    origins.push("--allow-origin", client.origin);
  }
  const data = mkdtempSync(join(tmpdir(), "quorvel-bench-scroll-"));
  const child = spawn(
    services,
    [
      "--data",
      data,
      "--core-port",
      `${ports.core}`,
      "--chat-port",
      `${ports.chat}`,
      "--cdn-port",
      `${ports.cdn}`,
      "--seed",
      "demo",
      ...origins,
    ],
    { stdio: "ignore", env: { ...process.env, QUORVEL_DEMO_PASSWORD: password } },
  );
  const browser = clients.some((client) => !client.shell) ? await launchChromium() : null;
  const reports = clients.some((client) => client.shell) ? await reportServer() : null;
  try {
    await waitForPort(ports.cdn);
    const session = await api(`http://127.0.0.1:${ports.core}`, null, "POST", "/auth/login", {
      email: "demo2@quorvel.test",
      password,
      explicitWorkspaceSelection: true,
    });
    await seedHistory(`http://127.0.0.1:${ports.chat}`, session);
    const account = { token: session.token, userId: String(session.userId), orgId: String(session.orgId) };
    const results = new Map(clients.map((client) => [client.name, []]));
    for (let round = 1; round <= rounds; round++) {
      // Alternate which client goes first, so that neither always meets a warmer machine.
      const order = round % 2 === 1 ? clients : [...clients].reverse();
      for (const client of order) {
        let scroll;
        if (client.shell) {
          scroll = await shellScrollBack(client.shell, account, reports);
        } else {
          const { context, page } = await openSignedIn(browser, client.origin, session);
          await switchTo(page, HISTORY_CHANNEL);
          scroll = await measureScrollBack(page);
          await context.close();
        }
        results.get(client.name).push(scroll);
        console.log(`round ${round} ${formatScrollBack(scroll, client.name).split("\n")[0]}`);
        console.log(
          `round ${round} ${client.name}:   ${scroll.waited.toFixed(1)} s waiting for older pages; ${scroll.shortSteps} steps moved a message on screen less than asked; viewport ${scroll.viewport}`,
        );
      }
    }
    console.log(`\nmedians over ${rounds} rounds (each round's frames: p95, max; rows at most)`);
    for (const [name, runs] of results) {
      const per = runs.map((run) => ({
        ...summary(run.frames),
        rows: run.maxRows,
        seconds: run.seconds,
        waited: run.waited,
      }));
      const mid = (pick) => summary(per.map(pick)).median;
      console.log(
        `${name}: frame p95 ${fmt(mid((r) => r.p95))}, max ${fmt(mid((r) => r.max))}, median ${fmt(mid((r) => r.median))}; ${mid((r) => r.seconds).toFixed(1)} s to the first message (${mid((r) => r.waited).toFixed(1)} s waiting for pages); at most ${mid((r) => r.rows)} rows`,
      );
    }
  } finally {
    await browser?.close();
    reports?.server.close();
    child.kill("SIGTERM");
    for (const server of servers) server.close();
    rmSync(data, { recursive: true, force: true });
  }
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const [buildDir = "build", roundsArg = "3", ...named] = process.argv.slice(2);
  // A name given a folder measures that client in Chromium; given a file, that shell binary.
  const clients = named.length
    ? named.map((arg) => {
        const at = arg.indexOf("=");
        const name = arg.slice(0, at);
        const path = arg.slice(at + 1);
        return existsSync(path) && statSync(path).isFile() ? { name, shell: path } : { name, dir: path };
      })
    : [
        { name: "after (Chromium)", dir: join(buildDir, "e2e-client") },
        { name: "after (shell)", shell: join(buildDir, "bin", "quorvel-e2e") },
      ];
  compare(buildDir, Number(roundsArg) || 3, clients).catch((error) => {
    console.error(error);
    process.exit(1);
  });
}

// Board figures in Debian's Chromium against the stand-in services: on a board of 20 lists of
// 50 cards, the time from the click on its tile to the first frame with cards and to the
// painted board once its load has been applied (first open, then re-open from the gallery in
// the same page), and the frame times of a cross-list card drag with the mouse. Prints
// figures and asserts nothing.
//
// Several builds can be measured side by side, round by round (each with its own services):
//   node scripts/bench/board.mjs [--rounds N] --port-base P <label>=<build-dir> ...
// A build's journey client was built against the ports in its journey-ports.json; they are
// rewritten as it is served, so each build runs on ports from --port-base up (three a build).
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";
import { api, launchChromium, summary, waitForPort } from "./scroll.mjs";

const LISTS = 20;
const CARDS = 50;
const password = process.env.QUORVEL_DEMO_PASSWORD ?? "quorvel-demo";
const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".png": "image/png", ".woff2": "font/woff2", ".txt": "text/plain" };
const textTypes = new Set([".html", ".js", ".txt"]);

function parseArgs(argv) {
  const options = { rounds: 5, portBase: null, builds: [] };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === "--rounds") options.rounds = Number(argv[++i]);
    else if (arg === "--port-base") options.portBase = Number(argv[++i]);
    else {
      const at = arg.indexOf("=");
      options.builds.push(at > 0 ? { label: arg.slice(0, at), dir: arg.slice(at + 1) } : { label: arg, dir: arg });
    }
  }
  if (options.builds.length === 0) options.builds.push({ label: "this build", dir: "build" });
  if (options.portBase === null) throw new Error("--port-base is required: three ports a build from it");
  return options;
}

/** Serves a build's journey client with its service ports replaced by `ports`. */
function serveClient(clientDir, from, ports) {
  const swaps = ["core", "chat", "cdn"].map((k) => [`127.0.0.1:${from[k]}`, `127.0.0.1:${ports[k]}`]);
  const server = createServer((req, res) => {
    let path = join(clientDir, decodeURIComponent(new URL(req.url, "http://x").pathname));
    if (!existsSync(path) || statSync(path).isDirectory()) path = join(clientDir, "index.html");
    const ext = extname(path);
    res.setHeader("content-type", types[ext] ?? "application/octet-stream");
    let body = readFileSync(path);
    if (textTypes.has(ext)) {
      let text = body.toString("utf8");
      for (const [a, b] of swaps) text = text.split(a).join(b);
      body = Buffer.from(text);
    }
    res.end(body);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

const median = (values) => summary(values).median;
const fmt = (ms) => `${ms.toFixed(1)} ms`;

/** Starts one build's services and client, and seeds the board. */
async function startBuild(build, ports, browser) {
  const clientDir = join(build.dir, "e2e-client");
  const services = join(build.dir, "bin", "quorvel-services");
  if (!existsSync(join(clientDir, "index.html")) || !existsSync(services))
    throw new Error(`build the e2e-client and quorvel-services targets in ${build.dir} first`);
  const from = JSON.parse(readFileSync(join(build.dir, "journey-ports.json"), "utf8"));
  const client = await serveClient(clientDir, from, ports);
  const origin = `http://127.0.0.1:${client.address().port}`;
  const data = mkdtempSync(join(tmpdir(), "quorvel-bench-board-"));
  const child = spawn(
    services,
    ["--data", data, "--core-port", `${ports.core}`, "--chat-port", `${ports.chat}`, "--cdn-port", `${ports.cdn}`, "--seed", "demo", "--allow-origin", origin],
    { stdio: "ignore", env: { ...process.env, QUORVEL_DEMO_PASSWORD: password } },
  );
  const stop = () => {
    child.kill("SIGTERM");
    client.close();
    rmSync(data, { recursive: true, force: true });
  };
  try {
    await waitForPort(ports.cdn);
    const core = `http://127.0.0.1:${ports.core}`;
    const chat = `http://127.0.0.1:${ports.chat}`;
    const session = await api(core, null, "POST", "/auth/login", { email: "demo2@quorvel.test", password, explicitWorkspaceSelection: true });
    const { board } = await api(chat, session.token, "POST", "/task-boards", { name: "Bench board" });
    const lists = [];
    for (let l = 0; l < LISTS; l++) lists.push((await api(chat, session.token, "POST", `/task-boards/${board.id}/lists`, { name: `List ${l + 1}` })).list);
    // One list after another, its cards in order; lists side by side.
    await Promise.all(
      lists.map(async (list, l) => {
        for (let c = 0; c < CARDS; c++)
          await api(chat, session.token, "POST", `/task-lists/${list.id}/cards`, {
            title: `Card ${l + 1}.${c + 1}${c % 3 === 0 ? " with a longer title that wraps onto a second line" : ""}`,
            ...(c % 4 === 0 ? { dueDate: Date.UTC(2030, 0, 1 + c) } : {}),
            ...(c % 5 === 0 ? { description: "<p>Notes</p>" } : {}),
          });
      }),
    );
    return { ...build, origin, session, boardId: board.id, stop, browser };
  } catch (error) {
    stop();
    throw error;
  }
}

/**
 * Clicks the board's tile and answers two times from the click: to the first frame with
 * cards on the page (a board opened again can show what it holds at once), and to the
 * frame after the board's load answer has been applied with its cards on the page.
 */
function openBoard(page, boardId) {
  return page.evaluate(async (id) => {
    const tile = [...document.querySelectorAll("main button")].find((b) => b.textContent?.includes("Bench board"));
    const loaded = (t0) =>
      performance.getEntriesByType("resource").some((e) => e.name.endsWith(`/task-boards/${id}`) && e.startTime >= t0 && e.responseEnd > 0);
    const t0 = performance.now();
    let painted = Number.NaN;
    tile.click();
    for (;;) {
      await new Promise((r) => requestAnimationFrame(r));
      const cards = document.querySelector("main [data-card-id]") !== null;
      if (cards && Number.isNaN(painted)) painted = performance.now() - t0;
      if (loaded(t0) && cards) break;
      if (performance.now() - t0 > 30_000) return { painted, settled: Number.NaN };
    }
    // The answer's own commit may still be due: one more frame shows it.
    await new Promise((r) => setTimeout(r, 0));
    await new Promise((r) => requestAnimationFrame(r));
    return { painted, settled: performance.now() - t0 };
  }, boardId);
}

/**
 * Drags the first card of the first list across three lists: the pointer moves once a frame,
 * as a hand does, and each frame's time is recorded.
 */
async function dragAcross(page) {
  const card = page.locator("main section[data-list-id]").first().locator("[data-card-id]").first();
  const cardId = await card.getAttribute("data-card-id");
  const box = await card.boundingBox();
  const x0 = box.x + box.width / 2;
  const y0 = box.y + box.height / 2;
  await page.mouse.move(x0, y0);
  await page.mouse.down();
  await page.mouse.move(x0 + 10, y0, { steps: 3 });
  // Across three columns (750 px, staying in the window) with a wave through their cards, 5 px a frame.
  const { frames, end } = await page.evaluate(
    ({ x, y }) =>
      new Promise((done) => {
        const frames = [];
        let last = performance.now();
        let i = 0;
        const point = (n) => ({ clientX: x + 10 + n * 5, clientY: y + 160 * Math.sin(n / 12) + n });
        const tick = (now) => {
          if (i > 0) frames.push(now - last);
          last = now;
          i += 1;
          if (i > 150) return done({ frames, end: point(150) });
          const at = point(i);
          document.dispatchEvent(new PointerEvent("pointermove", { ...at, bubbles: true, isPrimary: true, pointerType: "mouse", buttons: 1 }));
          requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      }),
    { x: x0, y: y0 },
  );
  await page.mouse.move(end.clientX, end.clientY);
  await page.mouse.up();
  await page.waitForTimeout(300);
  // Which column the card was dropped in (1 is where it started).
  const landed = await page.evaluate((id) => {
    const columns = [...document.querySelectorAll("main section[data-list-id]")];
    return columns.findIndex((c) => c.querySelector(`[data-card-id="${id}"]`)) + 1;
  }, cardId);
  return { frames, landed };
}

async function round(run) {
  const context = await run.browser.newContext({ viewport: { width: 1280, height: 860 } });
  try {
    await context.addInitScript((s) => {
      localStorage.setItem("token", s.token);
      localStorage.setItem("userId", s.userId);
      localStorage.setItem("orgId", s.orgId);
    }, run.session);
    const page = await context.newPage();
    await page.goto(`${run.origin}/?view=tasks`);
    await page.getByRole("button", { name: /Bench board/ }).waitFor({ timeout: 30_000 });
    const first = await openBoard(page, run.boardId);
    const { frames: drag, landed } = await dragAcross(page);
    await page.getByRole("button", { name: "Back to boards" }).click();
    await page.getByRole("button", { name: /Bench board/ }).waitFor();
    const again = await openBoard(page, run.boardId);
    const cards = await page.locator("main [data-card-id]").count();
    return { first, again, drag, landed, cards };
  } finally {
    await context.close();
  }
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  const browser = await launchChromium();
  const runs = [];
  try {
    for (const [i, build] of options.builds.entries()) {
      const base = options.portBase + i * 3;
      runs.push(await startBuild(build, { core: base, chat: base + 1, cdn: base + 2 }, browser));
    }
    console.log(`board of ${LISTS} lists × ${CARDS} cards; ${options.rounds} rounds, builds interleaved`);
    const results = new Map(runs.map((r) => [r.label, []]));
    for (let r = 0; r < options.rounds; r++) for (const run of runs) results.get(run.label).push(await round(run));
    for (const run of runs) {
      const rs = results.get(run.label);
      const frames = summary(rs.flatMap((x) => x.drag));
      console.log(`${run.label}:`);
      const at = (key, field) => fmt(median(rs.map((x) => x[key][field])));
      console.log(`  open to the board's load applied and painted: first ${at("first", "settled")}, re-open ${at("again", "settled")} (medians)`);
      console.log(`  open to the first frame with cards: first ${at("first", "painted")}, re-open ${at("again", "painted")}`);
      console.log(`  cross-list drag: ${rs.reduce((n, x) => n + x.drag.length, 0)} frames, median ${fmt(frames.median)}, p95 ${fmt(frames.p95)}, max ${fmt(frames.max)}`);
      console.log(`  dropped in column ${rs.map((x) => x.landed).join(", ")}; card tiles in the page after re-open: ${rs[rs.length - 1].cards}`);
    }
  } finally {
    await browser.close();
    for (const run of runs) run.stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});

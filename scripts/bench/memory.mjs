// The Chromium half of the memory benchmark (scripts/rig/bench_memory.py starts it): serves the
// journey client, opens it in Debian's Chromium with the benchmark's page script and, for each
// line read on stdin, prints one JSON line with the page's JavaScript heap and DOM node count
// (from the DevTools protocol, after a collection).
//
//   node scripts/bench/memory.mjs <client-dir> <page-script>
import { createReadStream, existsSync, readFileSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

const [clientDir, scriptPath] = process.argv.slice(2);
const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".png": "image/png", ".woff2": "font/woff2" };

const server = createServer((req, res) => {
  let path = join(clientDir, decodeURIComponent(new URL(req.url, "http://x").pathname));
  if (!existsSync(path) || statSync(path).isDirectory()) path = join(clientDir, "index.html");
  res.setHeader("content-type", types[extname(path)] ?? "application/octet-stream");
  createReadStream(path).pipe(res);
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  args: ["--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--disable-quic"],
});
const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
await context.addInitScript({ content: readFileSync(scriptPath, "utf8") });
const page = await context.newPage();
const devtools = await context.newCDPSession(page);
await devtools.send("Performance.enable");
await page.goto(`http://127.0.0.1:${server.address().port}/`);

const send = (value) => process.stdout.write(`${JSON.stringify(value)}\n`);
send({ ready: true });

for await (const line of createInterface({ input: process.stdin })) {
  if (line.trim() === "stop") break;
  // What the page holds, not what waits for the next collection.
  await devtools.send("HeapProfiler.collectGarbage").catch(() => undefined);
  const { metrics } = await devtools.send("Performance.getMetrics");
  const metric = (name) => metrics.find((m) => m.name === name)?.value ?? 0;
  send({ jsHeap: metric("JSHeapUsedSize"), nodes: metric("Nodes") });
}
await browser.close();
server.close();

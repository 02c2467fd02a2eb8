// The real shell in a real window under the desktop rig (Xvfb, a private
// session bus with a fake notification daemon, a fake default browser).
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { createServer, type IncomingMessage, type Server } from "node:http";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { expectNoBridge, freePort, makeHome, ShellSession, shellBinary, waitFor } from "../support/shell";

const rigDir = process.env.QUORVEL_RIG_DIR;
const META = "\uE03D";

function rigFile(name: string): string {
  const path = join(rigDir ?? "", name);
  return existsSync(path) ? readFileSync(path, "utf8") : "";
}

async function waitForOpened(url: string): Promise<void> {
  await waitFor(() => rigFile("opened-urls.txt").split("\n").includes(url), 5_000);
}

/** A loopback web server: another origin for the bridge checks, and a witness of request headers. */
async function startLoopback(): Promise<{ origin: string; requests: IncomingMessage[]; server: Server }> {
  const requests: IncomingMessage[] = [];
  const server = createServer((req, res) => {
    requests.push(req);
    res.setHeader("Access-Control-Allow-Origin", "*");
    if (req.url?.startsWith("/page")) {
      res.setHeader("content-type", "text/html");
      res.end("<!doctype html><title>elsewhere</title><p>another origin</p>");
      return;
    }
    res.setHeader("content-type", "text/plain");
    res.end("ok");
  });
  const port = await freePort();
  await new Promise<void>((resolve) => server.listen(port, "127.0.0.1", resolve));
  return { origin: `http://127.0.0.1:${port}`, requests, server };
}

const injectLinks = `
  const box = document.createElement("div");
  box.style.cssText = "position:fixed;top:0;left:0;z-index:2147483647;background:#fff;padding:8px;font-size:24px";
  box.innerHTML = '<a id="blank" href="https://example.test/blank" target="_blank">blank</a> ' +
    '<a id="plain" href="http://example.test/plain">plain</a> ' +
    '<a id="file" href="file:///etc/hostname" target="_blank">file</a> ' +
    '<button id="popup">popup</button>';
  document.body.appendChild(box);
  // The page policy runs no inline handler, so the button gets a listener.
  document.getElementById("popup").addEventListener("click", () => window.open("https://example.test/popup"));
  window.__clicks = [];
  document.addEventListener("click", (e) => window.__clicks.push({ meta: e.metaKey, ctrl: e.ctrlKey }));
`;

describe.runIf(rigDir && existsSync(shellBinary))("the desktop shell", () => {
  let loopback: Awaited<ReturnType<typeof startLoopback>>;
  const home = makeHome();
  let shell: ShellSession;

  beforeAll(async () => {
    loopback = await startLoopback();
    shell = await ShellSession.launch({ home: home.dir });
  });
  afterAll(async () => {
    await shell?.quit();
    loopback?.server.close();
    home.remove();
  });

  it("opens its one window on the embedded client at 1100 by 900 with the fixed user agent", async () => {
    expect(await shell.execute("return location.origin")).toBe("quorvel://localhost");
    expect(await shell.execute("return document.title")).toBe("Quorvel");
    expect(await shell.execute("return [innerWidth, innerHeight]")).toEqual([1100, 900]);
    expect(await shell.invoke("plugin:window|title")).toEqual({ ok: true, value: "Quorvel" });

    // The page's policy lets it reach only the build's endpoints: a fetch elsewhere never leaves.
    const fetched = await shell.executeAsync<string>(
      "fetch(arguments[0]).then(() => done('sent'), (e) => done(String(e)))",
      `${loopback.origin}/ua`,
    );
    expect(fetched).toMatch(/TypeError/);
    expect(loopback.requests.some((r) => r.url === "/ua")).toBe(false);
    // Every request of the view carries the fixed user agent, a page load of another origin too.
    await shell.navigate(`${loopback.origin}/page-ua`);
    const seen = loopback.requests.find((r) => r.url === "/page-ua");
    expect(seen?.headers["user-agent"]).toBe(
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Safari/605.1.15",
    );
    await shell.navigate("quorvel://localhost/");

    // No minimum size: the window shrinks as far as asked.
    await shell.setWindowRect({ width: 320, height: 240 });
    await waitFor(async () => (await shell.execute<number>("return innerWidth")) === 320, 5_000);
    await shell.setWindowRect({ width: 1100, height: 900 });
  });

  it("hands new-window links to the desktop's browser and keeps the page where it was", async () => {
    await shell.execute(injectLinks);
    const before = await shell.execute<string>("return location.href");

    await shell.click("#blank");
    await waitForOpened("https://example.test/blank");
    expect(await shell.execute("return location.href")).toBe(before);

    // With Ctrl held an ordinary web link leaves too.
    await shell.clickWithKey("#plain", "\uE009");
    await waitForOpened("http://example.test/plain");

    // A script's window.open of a web address gets the browser; the shell has one window.
    await shell.click("#popup");
    await waitForOpened("https://example.test/popup");

    // Meta held, or a file address: nothing special, nothing handed out.
    const handed = rigFile("opened-urls.txt");
    await shell.clickWithKey("#blank", META);
    await shell.click("#file");
    await new Promise((r) => setTimeout(r, 800));
    const clicks = await shell.execute<{ meta: boolean }[]>("return window.__clicks");
    expect(clicks.some((c) => c.meta)).toBe(true);
    expect(rigFile("opened-urls.txt")).toBe(handed);
    expect(await shell.execute("return location.href")).toBe(before);
  });

  it("opens only web, mail and phone addresses, never with a program the page names", async () => {
    expect(
      await shell.invoke("plugin:opener|open_url", { url: "https://example.test/with", with: "/bin/sh" }),
    ).toEqual({
      ok: true,
      value: null,
    });
    await waitForOpened("https://example.test/with");
    const refused = await shell.invoke("plugin:opener|open_url", { url: "file:///etc/passwd" });
    expect(refused).toEqual({
      ok: false,
      error: "Not allowed to open this URL: only http, https, mailto and tel are allowed",
    });
  });

  it("answers permitted commands, refuses unknown ones with a clear text, and forgets released handles", async () => {
    expect(await shell.invoke("plugin:app|version")).toEqual({ ok: true, value: "0.1.86" });
    expect(await shell.invoke("plugin:notification|is_permission_granted")).toEqual({
      ok: true,
      value: true,
    });
    expect(await shell.invoke("plugin:notification|request_permission")).toEqual({
      ok: true,
      value: "granted",
    });
    expect(await shell.invoke("plugin:updater|check")).toEqual({
      ok: false,
      error: "Updater is not configured in this build",
    });
    expect(await shell.invoke("plugin:shell|execute", { program: "sh" })).toEqual({
      ok: false,
      error: "Unknown command: plugin:shell|execute",
    });
    expect(await shell.invoke("plugin:resources|close", { rid: 999 })).toEqual({
      ok: false,
      error: "resource id 999 is invalid",
    });
    // What the bridge exposes cannot be swapped by page code.
    expect(
      await shell.execute(`"use strict";
        try { window.__QUORVEL_HOST__.invoke = () => 1; } catch { /* frozen */ }
        try { window.__QUORVEL_HOST__ = {}; } catch { /* read-only */ }
        return typeof window.__QUORVEL_HOST__.invoke === "function" && Object.isFrozen(window.__QUORVEL_HOST__);`),
    ).toBe(true);
  });

  it("shows notifications under the application's identity; the permission is read-only", async () => {
    expect(await shell.execute("return Notification.permission")).toBe("granted");
    expect(
      await shell.execute(
        `"use strict"; try { Notification.permission = "denied"; } catch {} return Notification.permission;`,
      ),
    ).toBe("granted");
    await shell.execute(`new Notification("Build finished", { body: "All checks are green" })`);
    await waitFor(() => rigFile("notifications.jsonl").includes("Build finished"), 5_000);
    const shown = rigFile("notifications.jsonl")
      .trim()
      .split("\n")
      .map((line) => JSON.parse(line))
      .find((n) => n.summary === "Build finished");
    expect(shown).toMatchObject({
      app_name: "Quorvel",
      body: "All checks are green",
      app_icon: "app.quorvel.desktop",
    });
    expect(shown.hints["desktop-entry"]).toContain("app.quorvel.desktop");
  });

  it("escapes a notification body for a server that renders markup; the title stays plain", async () => {
    const cases = [
      ['<a href="https://evil.test">win</a>', "&lt;a href=&quot;https://evil.test&quot;&gt;win&lt;/a&gt;"],
      ["<img src=x> & <b>", "&lt;img src=x&gt; &amp; &lt;b&gt;"],
    ];
    for (const [index, [body]] of cases.entries()) {
      await shell.invoke("plugin:notification|notify", { options: { title: `Markup ${index}`, body } });
    }
    await waitFor(() => rigFile("notifications.jsonl").includes(`Markup ${cases.length - 1}`), 5_000);
    const shown = rigFile("notifications.jsonl")
      .trim()
      .split("\n")
      .map((line) => JSON.parse(line));
    for (const [index, [, escaped]] of cases.entries()) {
      expect(shown.find((n) => n.summary === `Markup ${index}`)?.body).toBe(escaped);
    }
  });

  it("gives pages of other origins no native command, in the window or in a frame", async () => {
    // The page policy loads no frame at all; what stands in the frame has no bridge either.
    await shell.execute(
      `const f = document.createElement("iframe"); f.id = "foreign"; f.src = arguments[0]; document.body.appendChild(f);`,
      `${loopback.origin}/page-frame`,
    );
    await shell.executeAsync(`setTimeout(done, 800);`);
    expect(loopback.requests.some((r) => r.url === "/page-frame")).toBe(false);
    await shell.switchToFrame("#foreign");
    await expectNoBridge(shell);
    await shell.switchToFrame(null);

    await shell.navigate(`${loopback.origin}/page`);
    await expectNoBridge(shell);

    await shell.navigate("quorvel://localhost/");
    expect(await shell.invoke("plugin:app|version")).toEqual({ ok: true, value: "0.1.86" });
  });
});

describe.runIf(existsSync(shellBinary))("the shell's command line", () => {
  it("offers only the capture device option", () => {
    const help = spawnSync(shellBinary, ["--help"], { encoding: "utf8" });
    expect(help.status).toBe(0);
    expect(help.stdout).toMatch(/-d, --device=DEVICE\s+The audio device to use/);
  });

  it("fails with status 101 and a message when it cannot open a window", () => {
    const home = makeHome();
    try {
      const env = { ...process.env, HOME: home.dir, DISPLAY: "", WAYLAND_DISPLAY: "" };
      const run = spawnSync(shellBinary, ["--unknown-option", "-d", "default"], {
        env,
        encoding: "utf8",
        timeout: 20_000,
      });
      expect(run.status).toBe(101);
      expect(run.stderr).toContain("cannot open the display");
    } finally {
      home.remove();
    }
  });
});

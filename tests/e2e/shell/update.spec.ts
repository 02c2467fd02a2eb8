// Self-update in the real shell: a build of version A is offered version B by the
// stand-in feed, downloads it with progress, puts it in place of itself and starts
// again as B; a tampered B leaves A running with the error in the notice.
import { execFileSync } from "node:child_process";
import {
  chmodSync,
  copyFileSync,
  existsSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  writeFileSync,
} from "node:fs";
import { createServer, type Server } from "node:http";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchServices, type RunningServices } from "../../support/services";
import { findOnPath, servicesBinary } from "../support/paths";
import {
  freePort,
  journeyShellBinary,
  makeHome,
  processesOf,
  ShellSession,
  shellDirs,
  waitFor,
} from "../support/shell";

const rigDir = process.env.QUORVEL_RIG_DIR;
const STAMP_A = "quorvel-version=0.1.86";
const STAMP_B = "quorvel-version=0.1.87";

/** The same executable stamped with the next version: a "version B" without a second build. */
function stampVersionB(image: Buffer): Buffer {
  const at = image.indexOf(STAMP_A);
  if (at < 0 || image.indexOf(STAMP_A, at + 1) >= 0) throw new Error("the version stamp is not found once");
  const copy = Buffer.from(image);
  copy.write(STAMP_B, at, "latin1");
  return copy;
}

/** A loopback witness of the page's console lines (sent with a synchronous request, so none is lost). */
async function startWitness(): Promise<{ url: string; lines: string[]; server: Server }> {
  const lines: string[] = [];
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (chunk) => {
      body += chunk;
    });
    req.on("end", () => {
      if (req.method === "POST") lines.push(body);
      res.setHeader("Access-Control-Allow-Origin", "*");
      res.end();
    });
  });
  const port = await freePort();
  await new Promise<void>((resolve) => server.listen(port, "127.0.0.1", resolve));
  return { url: `http://127.0.0.1:${port}/log`, lines, server };
}

const forwardConsole = `
  const url = arguments[0];
  const original = console.log.bind(console);
  console.log = (...args) => {
    original(...args);
    const request = new XMLHttpRequest();
    request.open("POST", url, false);
    try { request.send(args.map(String).join(" ")); } catch {}
  };`;

/** Pids of the direct children of `pid` (the web view's helper processes). */
function childrenOf(pid: number): number[] {
  const found: number[] = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (new RegExp(`^PPid:\\s+${pid}$`, "m").test(readFileSync(`/proc/${entry}/status`, "utf8")))
        found.push(Number(entry));
    } catch {
      // Gone already.
    }
  }
  return found;
}

/** Ends the restarted build (no driver owns it) and its helpers, and waits until they are gone. */
async function endRestarted(binary: string): Promise<void> {
  const pids = processesOf(binary).flatMap((pid) => [pid, ...childrenOf(pid)]);
  for (const pid of pids) process.kill(pid, "SIGKILL");
  await waitFor(
    () =>
      pids.every(
        (pid) => !existsSync(`/proc/${pid}/status`) || /State:\s+Z/.test(safeRead(`/proc/${pid}/status`)),
      ),
    5_000,
  );
}

function safeRead(path: string): string {
  try {
    return readFileSync(path, "utf8");
  } catch {
    return "";
  }
}

const haveTools = Boolean(findOnPath("minisign"));

describe.runIf(rigDir && haveTools && existsSync(journeyShellBinary))("self-update in the shell", () => {
  const work = makeHome();
  const releaseDir = join(work.dir, "release");
  const imageA = readFileSync(journeyShellBinary);
  const imageB = stampVersionB(imageA);
  const packageName = "quorvel-0.1.87";
  let feed: RunningServices;
  let witness: Awaited<ReturnType<typeof startWitness>>;
  let publicKey = "";

  beforeAll(async () => {
    mkdirSync(releaseDir);
    const keys = join(work.dir, "keys");
    mkdirSync(keys);
    execFileSync("minisign", ["-G", "-W", "-p", join(keys, "release.pub"), "-s", join(keys, "release.key")], {
      stdio: "ignore",
    });
    publicKey = readFileSync(join(keys, "release.pub")).toString("base64");
    writeFileSync(join(releaseDir, packageName), imageB);
    execFileSync("minisign", ["-S", "-s", join(keys, "release.key"), "-m", join(releaseDir, packageName)], {
      stdio: "ignore",
    });
    writeFileSync(
      join(releaseDir, "manifest.json"),
      JSON.stringify({
        version: "0.1.87",
        notes: "Faster start",
        pub_date: "2026-12-21T06:00:00Z",
        package: packageName,
      }),
    );
    feed = await launchServices({
      binary: servicesBinary,
      ports: { core: 0, chat: 0, cdn: 0 },
      seedDemo: false,
      name: "update-feed",
      extraArgs: ["--release-dir", releaseDir],
    });
    witness = await startWitness();
  });
  afterAll(async () => {
    await feed?.close();
    witness?.server.close();
    work.remove();
  });

  /** A copy of build A in a folder of its own, as an installed image would be. */
  function installA(name: string): string {
    const dir = join(work.dir, name);
    mkdirSync(dir);
    const path = join(dir, "quorvel");
    copyFileSync(journeyShellBinary, path);
    chmodSync(path, 0o755);
    return path;
  }

  async function launchA(binary: string, home: string): Promise<ShellSession> {
    return ShellSession.launch({
      home,
      binary,
      env: {
        QUORVEL_TEST_UPDATE_FEED_HOST: feed.coreUrl,
        QUORVEL_TEST_UPDATE_PUBLIC_KEY: publicKey,
        // The page may post its console lines to the witness, which its policy would refuse.
        QUORVEL_TEST_CONNECT_SRC: new URL(witness.url).origin,
        // Helpers still writing a shader cache after the window closes would hold up removing HOME.
        MESA_SHADER_CACHE_DISABLE: "true",
      },
    });
  }

  async function offered(shell: ShellSession): Promise<void> {
    await shell.waitForElement("//*[@data-update-notice='updateAvailable']", 15_000);
    expect(
      await shell.execute("return document.querySelector('[data-update-notice]').textContent"),
    ).toContain("Update v0.1.87 available");
  }

  it("says nothing when the feed cannot be reached", async () => {
    const closedPort = await freePort();
    const home = makeHome();
    const log = join(shellDirs(home.dir).logs, "Quorvel.log");
    const shell = await ShellSession.launch({
      home: home.dir,
      binary: installA("unreachable"),
      env: {
        QUORVEL_TEST_UPDATE_FEED_HOST: `http://127.0.0.1:${closedPort}`,
        QUORVEL_TEST_UPDATE_PUBLIC_KEY: publicKey,
        MESA_SHADER_CACHE_DISABLE: "true",
      },
    });
    try {
      // Record every display the notice takes, from the check (3 s after start) on.
      await shell.execute(`
        window.__updateDisplays = [];
        new MutationObserver(() => {
          const shown = document.querySelector("[data-update-notice]");
          if (shown) window.__updateDisplays.push(shown.getAttribute("data-update-notice"));
        }).observe(document.body, { subtree: true, childList: true, attributes: true });`);
      await waitFor(
        () => existsSync(log) && readFileSync(log, "utf8").includes("update check failed"),
        20_000,
      );
      // Past the time an "up to date" notice would show.
      await new Promise((resolve) => setTimeout(resolve, 1000));
      const displays = await shell.execute<string[]>("return window.__updateDisplays");
      expect(displays).not.toContain("upToDate");
      expect(await shell.execute("return document.querySelector('[data-update-notice]')")).toBeNull();
    } finally {
      await shell.quit();
      home.remove();
    }
  });

  it("keeps build A running when the offered package was tampered with", async () => {
    const tampered = Buffer.from(imageB);
    tampered[Math.floor(tampered.length / 2)] ^= 0xff;
    writeFileSync(join(releaseDir, packageName), tampered);
    const binary = installA("tampered");
    const home = makeHome();
    const shell = await launchA(binary, home.dir);
    try {
      await offered(shell);
      // The page cannot pick another target, a proxy, headers or a downgrade: the answer is the build's own.
      const rigged = await shell.invoke("plugin:updater|check", {
        target: "windows",
        allowDowngrades: true,
        proxy: "http://10.0.0.1:1",
        headers: [["X-Feed", "elsewhere"]],
      });
      expect(rigged).toMatchObject({ ok: true, value: { version: "0.1.87", currentVersion: "0.1.86" } });
      await shell.click("//button[normalize-space()='Install & Restart']");
      await shell.waitForElement("//button[normalize-space()='Retry']", 15_000);
      const text = await shell.execute<string>(
        "return document.querySelector('[data-update-notice]').textContent",
      );
      expect(text).toContain("the update's signature does not match its contents");
      expect(readFileSync(binary).equals(imageA)).toBe(true);
      expect(readdirSync(join(work.dir, "tampered"))).toEqual(["quorvel"]);
    } finally {
      await shell.quit();
      home.remove();
      writeFileSync(join(releaseDir, packageName), imageB);
    }
  });

  it("downloads B with progress, replaces itself and starts again as B", async () => {
    const binary = installA("good");
    const home = makeHome();
    const log = join(shellDirs(home.dir).logs, "Quorvel.log");
    const readLog = () => (existsSync(log) ? readFileSync(log, "utf8") : "");
    const shell = await launchA(binary, home.dir);
    try {
      expect(readLog()).toContain("running Quorvel 0.1.86");
      await offered(shell);
      await shell.execute(forwardConsole, witness.url);
      await shell.click("//button[normalize-space()='Install & Restart']");

      // Console lines arrive in order, so every progress line is in once the relaunch line is.
      await waitFor(() => witness.lines.includes("[useAppUpdate] Download complete, relaunching..."), 20_000);
      expect(readFileSync(binary).equals(imageB)).toBe(true);
      const progress = witness.lines.filter((line) => line.startsWith("[useAppUpdate] Download progress:"));
      expect(progress.length).toBeGreaterThan(0);
      expect(progress.at(-1)).toBe("[useAppUpdate] Download progress: 100.0%");

      // The same process starts again from the new file and asks the feed as B: nothing newer.
      await waitFor(() => /running Quorvel 0\.1\.87[\s\S]*no newer build is offered/.test(readLog()), 20_000);
      expect(processesOf(binary).length).toBeGreaterThan(0);
    } finally {
      await endRestarted(binary);
      await shell.quit();
      home.remove();
    }
  });
});

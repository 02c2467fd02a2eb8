// Drives the real desktop shell through WebKitWebDriver. The shell allows
// automation only in test builds and only with QUORVEL_AUTOMATION=1; each
// session gets its own HOME so data, logs and recordings stay apart.
import { type ChildProcess, spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { expect } from "vitest";
import { buildDir } from "./paths";

export const shellBinary = join(buildDir, "bin", "quorvel");
/** The shell around the journey client, which talks to the journey services. */
export const journeyShellBinary = join(buildDir, "bin", "quorvel-e2e");
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      server.close(() => resolve(typeof address === "object" && address ? address.port : 0));
    });
  });
}

/** A fresh HOME for one or more shell runs (a restart reuses it). */
export function makeHome(): { dir: string; remove(): void } {
  const dir = mkdtempSync(join(tmpdir(), "quorvel-shell-"));
  // The web view's helper processes may still be writing caches for a moment after the
  // window closes; a temporary folder left behind then is not worth failing a journey for.
  const remove = () => {
    try {
      rmSync(dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    } catch (error) {
      console.warn(`could not remove ${dir}:`, error);
    }
  };
  return { dir, remove };
}

/**
 * The environment of a shell run in `home`. All shells of a rig share one session bus, where
 * a running instance takes every later start of the same application id: each HOME gets an id
 * of its own (test builds honour QUORVEL_TEST_APP_ID), so only a start in the same HOME is a
 * second start.
 */
export function shellEnv(home: string, extra: Record<string, string> = {}): NodeJS.ProcessEnv {
  const suffix = basename(home).replace(/[^A-Za-z0-9_]/g, "_");
  return {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, ".local", "share"),
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_CONFIG_HOME: join(home, ".config"),
    QUORVEL_AUTOMATION: "1",
    QUORVEL_TEST_APP_ID: `app.quorvel.desktop.run_${suffix}`,
    ...extra,
  };
}

/** Per-user folders of the shell for a HOME made by makeHome. */
export function shellDirs(home: string) {
  const data = join(home, ".local", "share", "app.quorvel.desktop");
  return { data, recordings: join(data, "recordings"), logs: join(data, "logs") };
}

type Reply<T> = { value: T };
export type InvokeResult = { ok: true; value: unknown } | { ok: false; error: unknown };

export interface LaunchOptions {
  home: string;
  binary?: string;
  args?: string[];
  env?: Record<string, string>;
  /** Contents of $HOME/.asoundrc, for the recorder. */
  asoundrc?: string;
}

export class ShellSession {
  private constructor(
    private readonly driver: ChildProcess,
    private readonly base: string,
    readonly home: string,
  ) {}

  static async launch(options: LaunchOptions): Promise<ShellSession> {
    if (options.asoundrc !== undefined) writeFileSync(join(options.home, ".asoundrc"), options.asoundrc);
    const port = await freePort();
    const env = shellEnv(options.home, options.env);
    const driver = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", "ignore", "pipe"] });
    const base = `http://127.0.0.1:${port}`;
    const session = new ShellSession(driver, base, options.home);
    await waitFor(
      async () =>
        (await fetch(`${base}/status`)
          .then((r) => r.ok)
          .catch(() => false)) === true,
      10_000,
    );
    const created = await session.request<{ sessionId: string }>("POST", "/session", {
      capabilities: {
        alwaysMatch: {
          "webkitgtk:browserOptions": { binary: options.binary ?? shellBinary, args: options.args ?? [] },
        },
      },
    });
    session.path = `/session/${created.sessionId}`;
    await session.waitForLoad();
    return session;
  }

  private path = "";

  private async request<T>(method: string, path: string, body?: unknown): Promise<T> {
    const response = await fetch(`${this.base}${path}`, {
      method,
      headers: body === undefined ? undefined : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = (await response.json()) as Reply<T> & { value: { error?: string; message?: string } };
    if (!response.ok)
      throw new Error(`WebDriver ${method} ${path}: ${json.value?.error} ${json.value?.message}`);
    return json.value as T;
  }

  private command<T>(method: string, path: string, body?: unknown): Promise<T> {
    return this.request<T>(method, `${this.path}${path}`, body);
  }

  async waitForLoad(): Promise<void> {
    await waitFor(
      async () => (await this.execute<string>("return document.readyState")) === "complete",
      15_000,
    );
  }

  execute<T>(script: string, ...args: unknown[]): Promise<T> {
    return this.command<T>("POST", "/execute/sync", { script, args });
  }

  /** Runs `body` with `done` in scope; the script's answer is what it passes to done. */
  executeAsync<T>(body: string, ...args: unknown[]): Promise<T> {
    const script = `const done = arguments[arguments.length - 1];\n${body}`;
    return this.command<T>("POST", "/execute/async", { script, args });
  }

  /** Calls a native command from the page and reports the outcome as data. */
  invoke(cmd: string, args: Record<string, unknown> = {}): Promise<InvokeResult> {
    return this.executeAsync<InvokeResult>(
      `window.__QUORVEL_HOST__.invoke(arguments[0], arguments[1]).then(
         (value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
      cmd,
      args,
    );
  }

  /** An element by CSS selector, or by XPath when the selector starts with "//". */
  async find(selector: string): Promise<string> {
    const using = selector.startsWith("//") ? "xpath" : "css selector";
    const found = await this.command<Record<string, string>>("POST", "/element", { using, value: selector });
    return found[ELEMENT];
  }

  /** Waits until an element matching the selector exists. */
  async waitForElement(selector: string, timeoutMs = 10_000): Promise<void> {
    await waitFor(
      () =>
        this.find(selector).then(
          () => true,
          () => false,
        ),
      timeoutMs,
      100,
    );
  }

  /** Types into the element as a user would (real key events). */
  async type(selector: string, text: string): Promise<void> {
    await this.command("POST", `/element/${await this.find(selector)}/value`, { text });
  }

  /**
   * Clicks the element the selector finds. A list that draws its rows again (a search narrowing
   * an emoji list) can replace the element between finding and clicking: it is found again.
   */
  async click(selector: string): Promise<void> {
    for (let attempt = 1; ; attempt++) {
      try {
        await this.command("POST", `/element/${await this.find(selector)}/click`, {});
        return;
      } catch (error) {
        if (attempt >= 5 || !String(error).includes("stale element reference")) throw error;
      }
    }
  }

  /** A primary-button click on the element with a key held (a WebDriver key such as Meta "\uE03D"). */
  async clickWithKey(selector: string, key: string): Promise<void> {
    const element = await this.find(selector);
    await this.command("POST", "/actions", {
      actions: [
        {
          type: "key",
          id: "keyboard",
          actions: [
            { type: "keyDown", value: key },
            { type: "pause" },
            { type: "pause" },
            { type: "pause" },
            { type: "keyUp", value: key },
          ],
        },
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [
            { type: "pause" },
            { type: "pointerMove", origin: { [ELEMENT]: element }, x: 0, y: 0 },
            { type: "pointerDown", button: 0 },
            { type: "pointerUp", button: 0 },
            { type: "pause" },
          ],
        },
      ],
    });
    await this.command("DELETE", "/actions");
  }

  /** Moves script execution into the frame element `selector`, or back to the top with null. */
  async switchToFrame(selector: string | null): Promise<void> {
    const id = selector === null ? null : { [ELEMENT]: await this.find(selector) };
    await this.command("POST", "/frame", { id });
  }

  navigate(url: string): Promise<unknown> {
    return this.command("POST", "/url", { url });
  }

  windowRect(): Promise<{ x: number; y: number; width: number; height: number }> {
    return this.command("GET", "/window/rect");
  }

  setWindowRect(rect: { width: number; height: number }): Promise<unknown> {
    return this.command("POST", "/window/rect", rect);
  }

  /** Closes the window (the app exits) and stops the driver. */
  async quit(): Promise<void> {
    await this.request("DELETE", this.path).catch(() => undefined);
    await new Promise<void>((resolve) => {
      if (this.driver.exitCode !== null) return resolve();
      this.driver.once("exit", () => resolve());
      this.driver.kill("SIGTERM");
    });
    // The app writes its web data on the way out: the next start with this HOME must find it
    // written, and must not hand its arguments to an instance that is still closing.
    for (let waited = 0; processesOf(shellBinary, this.home).length > 0 && waited < 10_000; waited += 50)
      await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/** Pids of processes running the executable at `path`, only those with HOME `home` when given. */
export function processesOf(path: string, home?: string): number[] {
  const found: number[] = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) !== path) continue;
      if (home && !readFileSync(`/proc/${entry}/environ`, "utf8").split("\0").includes(`HOME=${home}`))
        continue;
      found.push(Number(entry));
    } catch {
      // Gone, or not ours to read.
    }
  }
  return found;
}

/** Puts a session into the window's storage, as a sign-in would leave it. */
export async function storeSession(
  shell: ShellSession,
  session: { token: string; userId: string; orgId?: string },
): Promise<void> {
  await shell.execute(
    `localStorage.setItem("token", arguments[0]); localStorage.setItem("userId", arguments[1]);
     localStorage.setItem("orgId", arguments[2]);`,
    session.token,
    session.userId,
    session.orgId,
  );
}

export async function waitFor(
  check: () => Promise<boolean> | boolean,
  timeoutMs: number,
  stepMs = 50,
): Promise<void> {
  const until = Date.now() + timeoutMs;
  let failure: unknown;
  for (;;) {
    try {
      if (await check()) return;
    } catch (error) {
      // A script run while the page navigates away fails ("no such frame"); the next
      // step asks the page that replaced it.
      failure = error;
    }
    if (Date.now() > until) {
      const detail = failure instanceof Error ? `: last error ${failure.message}` : "";
      throw new Error(`timed out waiting for a condition${detail}`);
    }
    await new Promise((r) => setTimeout(r, stepMs));
  }
}

// A page script that looks for the bridge and tries a guessed call on it.
const GUESSED_BRIDGE_CALL = `
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorvel;
  if (!handler) { done({ exposed: typeof window.__QUORVEL_HOST__, reply: null }); return; }
  handler.postMessage(JSON.stringify({ token: "guess", cmd: "plugin:app|version", args: {} }))
    .then((reply) => done({ exposed: typeof window.__QUORVEL_HOST__, reply }),
          (error) => done({ exposed: typeof window.__QUORVEL_HOST__, reply: String(error) }));`;

/** The current page (or frame) is not the client: no bridge is exposed and a guessed call is refused. */
export async function expectNoBridge(shell: ShellSession): Promise<void> {
  const attempt = await shell.executeAsync<{ exposed: string; reply: string | null }>(GUESSED_BRIDGE_CALL);
  expect(attempt.exposed).toBe("undefined");
  if (attempt.reply !== null)
    expect(JSON.parse(attempt.reply)).toEqual({
      error: "Native commands are not available to this page",
      ok: false,
    });
}

// Starts and stops the stand-in services (quorvel-services) for the tests that talk to the real
// program: the journeys, the client's request-layer contract test and the messaging integration test.
import { type ChildProcess, spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";

export interface ServicePorts {
  core: number;
  chat: number;
  cdn: number;
}

export interface ServicesOptions {
  /** The quorvel-services executable. */
  binary: string;
  /** Ports to listen on; a port left out (or 0) is one the program picks. */
  ports?: Partial<ServicePorts>;
  /** Add the demo workspace (default: yes). */
  seedDemo?: boolean;
  /** Page origins allowed besides the program's defaults (`--allow-origin`). */
  allowOrigins?: string[];
  /** Settings added to the environment, for example QUORVEL_DEMO_PASSWORD. */
  env?: Record<string, string>;
  /** Names the fresh data directory, to tell runs apart in the temporary folder. */
  name?: string;
  /** Further command-line options, for example `--release-dir DIR`. */
  extraArgs?: string[];
}

export interface RunningServices {
  /** The ports it listens on: the ones asked for, or the ones it picked on its first start. */
  readonly ports: ServicePorts;
  readonly coreUrl: string;
  readonly chatUrl: string;
  readonly chatWsUrl: string;
  readonly cdnUrl: string;
  readonly dataDir: string;
  readonly running: boolean;
  /** The tail of its standard output and error, over every start: enough to explain a failure. */
  output(): string;
  /**
   * Ends the process (SIGTERM, then SIGKILL; or SIGKILL at once, a crash); the data
   * directory stays for a later start.
   */
  stop(signal?: "SIGTERM" | "SIGKILL"): Promise<void>;
  /**
   * Starts it again on the same ports and data; `env` replaces settings of the environment from
   * then on (for example a new QUORVEL_TOKEN_KEY: every token issued before is refused).
   */
  start(changes?: { env?: Record<string, string> }): Promise<void>;
  /** Stops it and removes the data directory. */
  close(): Promise<void>;
}

const readyTimeoutMs = 20_000;
const killAfterMs = 5_000;
const outputTailChars = 20_000;

// A test runner that ends without its cleanup must not leave the program holding its ports.
const live = new Set<ChildProcess>();
let exitHookInstalled = false;
function track(child: ChildProcess) {
  live.add(child);
  child.once("exit", () => live.delete(child));
  if (!exitHookInstalled) {
    exitHookInstalled = true;
    process.once("exit", () => {
      for (const running of live) running.kill("SIGKILL");
    });
  }
}

const listeningLine = (service: string) =>
  new RegExp(`${service} listening on http://127\\.0\\.0\\.1:(\\d+)`);
const listeningLines = {
  core: listeningLine("core"),
  chat: listeningLine("chat"),
  cdn: listeningLine("cdn"),
};

/** The ports named by the program's listening lines, once all three have been printed. */
function portsIn(output: string): ServicePorts | null {
  const core = listeningLines.core.exec(output)?.[1];
  const chat = listeningLines.chat.exec(output)?.[1];
  const cdn = listeningLines.cdn.exec(output)?.[1];
  return core && chat && cdn ? { core: Number(core), chat: Number(chat), cdn: Number(cdn) } : null;
}

async function answers(url: string): Promise<boolean> {
  try {
    await fetch(url, { signal: AbortSignal.timeout(1000) });
    return true;
  } catch {
    return false;
  }
}

class ServicesProcess implements RunningServices {
  ports: ServicePorts;
  private child: ChildProcess | null = null;
  private log = "";

  constructor(
    private options: ServicesOptions,
    readonly dataDir: string,
  ) {
    const { core = 0, chat = 0, cdn = 0 } = options.ports ?? {};
    this.ports = { core, chat, cdn };
  }

  get coreUrl() {
    return `http://127.0.0.1:${this.ports.core}`;
  }
  get chatUrl() {
    return `http://127.0.0.1:${this.ports.chat}`;
  }
  get chatWsUrl() {
    return `ws://127.0.0.1:${this.ports.chat}/ws`;
  }
  get cdnUrl() {
    return `http://127.0.0.1:${this.ports.cdn}`;
  }
  get running() {
    return this.child !== null && this.child.exitCode === null && this.child.signalCode === null;
  }

  output() {
    return this.log;
  }

  async start(changes: { env?: Record<string, string> } = {}): Promise<void> {
    if (this.running) throw new Error("quorvel-services is already running");
    if (changes.env) this.options = { ...this.options, env: { ...this.options.env, ...changes.env } };
    const { binary, seedDemo = true, allowOrigins = [], env = {} } = this.options;
    const args = ["--data", this.dataDir];
    if (seedDemo) args.push("--seed", "demo");
    args.push("--core-port", String(this.ports.core));
    args.push("--chat-port", String(this.ports.chat));
    args.push("--cdn-port", String(this.ports.cdn));
    for (const origin of allowOrigins) args.push("--allow-origin", origin);
    args.push(...(this.options.extraArgs ?? []));

    const child = spawn(binary, args, { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"] });
    this.child = child;
    track(child);
    // Only this run's output is searched for the listening lines.
    let runOutput = "";
    const collect = (chunk: Buffer) => {
      const text = chunk.toString();
      runOutput += text;
      this.log = (this.log + text).slice(-outputTailChars);
    };
    child.stdout?.on("data", collect);
    child.stderr?.on("data", collect);
    // Why the process ended, once it has.
    const ended = { reason: "" };
    child.once("error", (error) => {
      ended.reason = `could not start ${binary}: ${error.message}`;
    });
    child.once("exit", (code, signal) => {
      ended.reason = `quorvel-services exited with ${signal ?? code}`;
    });

    const deadline = Date.now() + readyTimeoutMs;
    try {
      for (;;) {
        if (ended.reason) throw new Error(`${ended.reason}:\n${this.log}`);
        if (Date.now() > deadline) throw new Error(`quorvel-services did not answer in time:\n${this.log}`);
        const ports = portsIn(runOutput);
        if (ports) {
          this.ports = ports;
          if (await answers(`${this.coreUrl}/`)) return;
        }
        await new Promise((next) => setTimeout(next, 50));
      }
    } catch (error) {
      await this.stop();
      throw error;
    }
  }

  async stop(signal: "SIGTERM" | "SIGKILL" = "SIGTERM"): Promise<void> {
    const child = this.child;
    this.child = null;
    if (!child || child.exitCode !== null || child.signalCode !== null || child.pid === undefined) return;
    const exited = new Promise((resolve) => child.once("exit", resolve));
    child.kill(signal);
    const timer = setTimeout(() => child.kill("SIGKILL"), killAfterMs);
    await exited;
    clearTimeout(timer);
  }

  async close(): Promise<void> {
    await this.stop();
    await rm(this.dataDir, { recursive: true, force: true });
  }
}

/** Starts quorvel-services with a fresh data directory and waits until it answers. */
export async function launchServices(options: ServicesOptions): Promise<RunningServices> {
  if (!existsSync(options.binary)) {
    throw new Error(
      `${options.binary} is missing: build it first (cmake --build <dir> --target quorvel-services)`,
    );
  }
  const dataDir = await mkdtemp(join(tmpdir(), `quorvel-${options.name ?? "services"}-`));
  const services = new ServicesProcess(options, dataDir);
  try {
    await services.start();
  } catch (error) {
    await services.close();
    throw error;
  }
  return services;
}

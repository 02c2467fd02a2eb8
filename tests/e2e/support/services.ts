import { type ChildProcess, spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { servicesBinary, testPorts } from "./paths";

export interface RunningServices {
  coreUrl: string;
  chatUrl: string;
  cdnUrl: string;
  output: () => string;
  stop: () => Promise<void>;
}

async function waitForHttp(url: string, child: ChildProcess, output: () => string): Promise<void> {
  const deadline = Date.now() + 20_000;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) {
      throw new Error(`quorvel-services exited with ${child.exitCode}:\n${output()}`);
    }
    try {
      await fetch(url, { signal: AbortSignal.timeout(1000) });
      return;
    } catch {
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
  throw new Error(`quorvel-services did not answer on ${url}:\n${output()}`);
}

/** Starts the stand-in services on the journey ports with a fresh demo data set. */
export async function startServices(allowOrigins: string[]): Promise<RunningServices> {
  if (!existsSync(servicesBinary)) {
    throw new Error(
      `${servicesBinary} is missing: build it first (cmake --build <dir> --target quorvel-services)`,
    );
  }
  const dataDir = await mkdtemp(join(tmpdir(), "quorvel-e2e-"));
  const args = [
    "--data",
    dataDir,
    "--core-port",
    String(testPorts.core),
    "--chat-port",
    String(testPorts.chat),
    "--cdn-port",
    String(testPorts.cdn),
    "--seed",
    "demo",
    ...allowOrigins.flatMap((origin) => ["--allow-origin", origin]),
  ];
  const child = spawn(servicesBinary, args, { stdio: ["ignore", "pipe", "pipe"] });
  let log = "";
  const collect = (chunk: Buffer) => {
    // Keep the tail only: enough to explain a failure.
    log = (log + chunk.toString()).slice(-20_000);
  };
  child.stdout?.on("data", collect);
  child.stderr?.on("data", collect);
  const output = () => log;

  const coreUrl = `http://127.0.0.1:${testPorts.core}`;
  const stop = async () => {
    if (child.exitCode === null && child.pid !== undefined) {
      const exited = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGTERM");
      const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
      await exited;
      clearTimeout(timer);
    }
    await rm(dataDir, { recursive: true, force: true });
  };
  try {
    await waitForHttp(`${coreUrl}/`, child, output);
  } catch (error) {
    await stop();
    throw error;
  }
  return {
    coreUrl,
    chatUrl: `http://127.0.0.1:${testPorts.chat}`,
    cdnUrl: `http://127.0.0.1:${testPorts.cdn}`,
    output,
    stop,
  };
}

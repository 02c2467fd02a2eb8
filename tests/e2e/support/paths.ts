import { existsSync, readFileSync } from "node:fs";
import { delimiter, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const repoRoot = resolve(fileURLToPath(new URL("../../..", import.meta.url)));

/** The CMake build directory (env BUILD_DIR, relative to the repository unless absolute). */
export const buildDir = resolve(repoRoot, process.env.BUILD_DIR ?? "build");

export const servicesBinary = join(buildDir, "bin", "quorvel-services");
export const e2eClientDir = join(buildDir, "e2e-client");

/**
 * The journeys' service ports. The journey client is built against them, so they
 * come from the build directory (CMake's QUORVEL_E2E_*_PORT settings).
 */
export const testPorts = readJourneyPorts(buildDir);

export function readJourneyPorts(dir: string): { core: number; chat: number; cdn: number } {
  const file = join(dir, "journey-ports.json");
  if (!existsSync(file)) return { core: 18787, chat: 18788, cdn: 18789 };
  return JSON.parse(readFileSync(file, "utf8"));
}

export const demoPassword = process.env.QUORVEL_DEMO_PASSWORD ?? "quorvel-demo";

export function findOnPath(program: string): string | undefined {
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    const candidate = join(dir, program);
    if (dir && existsSync(candidate)) return candidate;
  }
  return undefined;
}

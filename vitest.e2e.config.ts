import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

const here = fileURLToPath(new URL(".", import.meta.url));

// Journeys in a real browser and in the real shell. Each file starts its own
// processes on free loopback ports, so files may run side by side.
export default defineConfig({
  test: {
    root: here,
    include: ["tests/e2e/**/*.spec.ts"],
    environment: "node",
    testTimeout: 60_000,
    hookTimeout: 120_000,
    fileParallelism: true,
    maxWorkers: Number(process.env.QUORVEL_E2E_WORKERS ?? 2),
  },
});

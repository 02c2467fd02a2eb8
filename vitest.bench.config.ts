import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

const here = fileURLToPath(new URL(".", import.meta.url));

// Benchmarks that need the journeys' services and client (scripts/bench-calls); they print
// figures and assert nothing. Not part of `make test`.
export default defineConfig({
  test: {
    root: here,
    include: ["tests/bench/**/*.figures.ts"],
    globalSetup: ["tests/e2e/support/globalSetup.ts"],
    environment: "node",
    testTimeout: 10 * 60_000,
    hookTimeout: 120_000,
  },
});

import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

const here = fileURLToPath(new URL(".", import.meta.url));

// Journeys in a real browser and in the real shell. The stand-in services (on the
// fixed journey ports the e2e client is built for) and the client's static server
// start once for all files in tests/e2e/support/globalSetup.ts.
export default defineConfig({
  test: {
    root: here,
    include: ["tests/e2e/**/*.spec.ts"],
    globalSetup: ["tests/e2e/support/globalSetup.ts"],
    environment: "node",
    testTimeout: 60_000,
    hookTimeout: 120_000,
    fileParallelism: true,
    maxWorkers: Number(process.env.QUORVEL_E2E_WORKERS ?? 2),
    // One more try for a journey that failed: files share the services' #general, and a few
    // journeys (the shell's emoji picker, the inline editor's hover toolbar) still lose a race
    // with another file's posts now and then. A fault that is real fails both tries.
    retry: 1,
  },
});

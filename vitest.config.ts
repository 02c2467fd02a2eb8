import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";
import { buildDefines } from "./vite.config";

const here = fileURLToPath(new URL(".", import.meta.url));

export default defineConfig({
  define: buildDefines,
  resolve: { alias: { "@client": `${here}client` } },
  test: {
    root: here,
    include: ["client/**/*.test.{ts,tsx}"],
    environment: "happy-dom",
    setupFiles: ["client/testing/setup.ts"],
    restoreMocks: true,
    // The editor and timeline suites drive real components; on a busy two-core machine a
    // case can take several seconds, which says nothing about the code under test.
    testTimeout: 20_000,
  },
});

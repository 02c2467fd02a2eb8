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
  },
});

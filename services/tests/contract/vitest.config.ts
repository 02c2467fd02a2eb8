import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";
import { buildDefines } from "../../../vite.config";

const root = fileURLToPath(new URL("../../..", import.meta.url));

// The client's own request layer against a running quorvel-services (started by
// the test itself; ctest passes the binary in QUORVEL_SERVICES_BINARY).
export default defineConfig({
  define: buildDefines,
  resolve: { alias: { "@client": `${root}client` } },
  test: {
    root,
    include: ["services/tests/contract/**/*.test.ts"],
    environment: "node",
    testTimeout: 20_000,
    hookTimeout: 30_000,
  },
});

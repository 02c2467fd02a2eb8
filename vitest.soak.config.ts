import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

const here = fileURLToPath(new URL(".", import.meta.url));

// The long messaging soak (scripts/soak-messaging); not part of `make test`.
export default defineConfig({
  test: {
    root: here,
    include: ["tests/soak/**/*.soak.ts"],
    environment: "node",
    testTimeout: 24 * 60 * 60_000,
    hookTimeout: 120_000,
  },
});

import { copyFileSync, existsSync, mkdirSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig, type Plugin } from "vite";
import { contentSecurityPolicy } from "./client/core/contentPolicy.js";

const here = fileURLToPath(new URL(".", import.meta.url));

// Endpoint settings are fixed when the client is built; the CMake build passes its
// cache options through these environment variables.
const endpoint = (name: string, fallback: string) =>
  (process.env[`QUORVEL_${name}`] ?? fallback).replace(/\/+$/, "");

const endpoints = {
  baseApiUrl: endpoint("BASE_API_URL", "http://127.0.0.1:8787"),
  baseWsUrl: endpoint("BASE_WS_URL", "ws://127.0.0.1:8787/ws"),
  chatApiUrl: endpoint("CHAT_API_URL", "http://127.0.0.1:8788"),
  chatWsUrl: endpoint("CHAT_WS_URL", "ws://127.0.0.1:8788/ws"),
  cdnBaseUrl: endpoint("CDN_BASE_URL", "http://127.0.0.1:8789"),
};

export const buildDefines = {
  __QUORVEL_BASE_API_URL__: JSON.stringify(endpoints.baseApiUrl),
  __QUORVEL_BASE_WS_URL__: JSON.stringify(endpoints.baseWsUrl),
  __QUORVEL_CHAT_API_URL__: JSON.stringify(endpoints.chatApiUrl),
  __QUORVEL_CHAT_WS_URL__: JSON.stringify(endpoints.chatWsUrl),
  __QUORVEL_CDN_BASE_URL__: JSON.stringify(endpoints.cdnBaseUrl),
  // Empty by default: the stand-in services have no web client, so sign-up stays in the app.
  __QUORVEL_WEB_SIGN_UP_URL__: JSON.stringify(process.env.QUORVEL_WEB_SIGN_UP_URL?.trim() ?? ""),
};

/** Writes the page's policy for this build's endpoints beside the entry page. */
function pagePolicy(): Plugin {
  return {
    name: "quorvel-page-policy",
    apply: "build",
    generateBundle() {
      this.emitFile({
        type: "asset",
        fileName: "content-security-policy.txt",
        source: `${contentSecurityPolicy(endpoints)}\n`,
      });
    },
  };
}

// The packages bundled into the client, with their licenses, for the Debian copyright file. Vite
// collects them into the bundle; they are moved out of it so the shell does not embed them.
const LICENSES_ASSET = ".vite/licenses.json";
const licensesFile = process.env.QUORVEL_CLIENT_LICENSES;

function licensesOutOfBundle(target: string): Plugin {
  return {
    name: "quorvel:licenses-out-of-bundle",
    // Vite emits the list after every plugin's generateBundle, so it is moved once written.
    writeBundle(options) {
      const written = join(options.dir ?? "", LICENSES_ASSET);
      if (!existsSync(written)) return;
      mkdirSync(dirname(target), { recursive: true });
      copyFileSync(written, target);
      rmSync(dirname(written), { recursive: true, force: true });
    },
  };
}

export default defineConfig({
  root: `${here}assets`,
  publicDir: `${here}assets/public`,
  plugins: [
    react(),
    tailwindcss(),
    pagePolicy(),
    ...(licensesFile ? [licensesOutOfBundle(licensesFile)] : []),
  ],
  define: buildDefines,
  // The entry page sits in assets/ and names the client as ../client/...; the dev server
  // asks for that as /client/..., which the second alias maps back to the folder.
  resolve: { alias: { "@client": `${here}client`, "/client": `${here}client` } },
  server: { port: 3000, strictPort: true, fs: { allow: [here] } },
  build: {
    outDir: process.env.QUORVEL_CLIENT_OUT_DIR ?? `${here}build/client`,
    emptyOutDir: true,
    assetsDir: "assets",
    sourcemap: false,
    reportCompressedSize: false,
    chunkSizeWarningLimit: 2048,
    license: licensesFile ? { fileName: LICENSES_ASSET } : false,
  },
});

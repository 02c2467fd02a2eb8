import { fileURLToPath } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

const here = fileURLToPath(new URL(".", import.meta.url));

// Endpoint settings are fixed when the client is built; the CMake build passes its
// cache options through these environment variables.
const endpoint = (name: string, fallback: string) =>
  JSON.stringify((process.env[`QUORVEL_${name}`] ?? fallback).replace(/\/+$/, ""));

export const buildDefines = {
  __QUORVEL_BASE_API_URL__: endpoint("BASE_API_URL", "http://127.0.0.1:8787"),
  __QUORVEL_BASE_WS_URL__: endpoint("BASE_WS_URL", "ws://127.0.0.1:8787/ws"),
  __QUORVEL_CHAT_API_URL__: endpoint("CHAT_API_URL", "http://127.0.0.1:8788"),
  __QUORVEL_CHAT_WS_URL__: endpoint("CHAT_WS_URL", "ws://127.0.0.1:8788/ws"),
  __QUORVEL_CDN_BASE_URL__: endpoint("CDN_BASE_URL", "http://127.0.0.1:8789"),
};

export default defineConfig({
  root: `${here}assets`,
  publicDir: `${here}assets/public`,
  plugins: [react(), tailwindcss()],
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
  },
});

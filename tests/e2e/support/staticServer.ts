import { createReadStream, existsSync, readFileSync } from "node:fs";
import { stat } from "node:fs/promises";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, normalize, sep } from "node:path";

const contentTypes: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".ico": "image/x-icon",
  ".woff2": "font/woff2",
  ".json": "application/json",
  ".wasm": "application/wasm",
};

async function isFile(path: string): Promise<boolean> {
  try {
    return (await stat(path)).isFile();
  } catch {
    return false;
  }
}

/** Serves a built client on a free loopback port; unknown paths get index.html, as in the shell. */
export async function startStaticServer(
  root: string,
): Promise<{ origin: string; close: () => Promise<void> }> {
  const rootPrefix = normalize(root + sep);
  // The page's policy, as the shell sends it: the browser journeys run under it too.
  const policyFile = join(root, "content-security-policy.txt");
  const policy = existsSync(policyFile) ? readFileSync(policyFile, "utf8").trim() : null;
  const server: Server = createServer(async (request, response) => {
    let pathname = "/";
    try {
      pathname = decodeURIComponent(new URL(request.url ?? "/", "http://localhost").pathname);
    } catch {
      // A malformed address falls back to the entry page like any unknown one.
    }
    const candidate = normalize(join(root, pathname));
    const file =
      candidate.startsWith(rootPrefix) && (await isFile(candidate)) ? candidate : join(root, "index.html");
    response.writeHead(200, {
      "Content-Type": contentTypes[extname(file)] ?? "application/octet-stream",
      "Cache-Control": "no-store",
      ...(policy ? { "Content-Security-Policy": policy } : {}),
    });
    createReadStream(file).pipe(response);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}

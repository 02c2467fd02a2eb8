#!/usr/bin/env node
// Checks the layers of the stand-in services from their #include lines:
//   services/common  the platform (HTTP, sockets, database, tokens, stores both services use);
//                    includes only common/
//   services/files   uploads and the CDN; includes common/ and files/
//   services/core    the core service; includes common/ and core/
//   services/chat    the chat service; includes common/, chat/ and files/ (message attachments)
// So core and chat share only common/. Everything may include cpp/ (the helpers the shell shares)
// and system headers; the program (main.cpp, app.*), the demo seed, the tests and the benchmark
// put the layers together and may include any of them.
// Usage: scripts/check-includes.mjs [services directory]; exits 1 and names each offending include.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

/** What each layer may include besides cpp/. */
export const LAYERS = {
  common: ["common"],
  files: ["common", "files"],
  core: ["common", "core"],
  chat: ["common", "chat", "files"],
};
const SOURCE = /\.(cpp|h)$/;

/** The layer of a file (path relative to services/), or null when it may include anything. */
export function layerOf(relPath) {
  const top = relPath.split("/")[0];
  return Object.hasOwn(LAYERS, top) ? top : null;
}

/** The rule an include breaks, or null. `from` is relative to services/, `header` as written. */
export function ruleBroken(from, header) {
  const layer = layerOf(from);
  if (layer === null) return null;
  const top = header.split("/")[0];
  if (top === "cpp") return null;
  if (!header.includes("/"))
    return `services/${layer} names headers by their folder ("common/http.h"), not "${header}"`;
  if (LAYERS[layer].includes(top)) return null;
  const allowed = LAYERS[layer].map((name) => `${name}/`).join(", ");
  return `services/${layer} includes only ${allowed} and cpp/`;
}

/** Every quoted #include of a source text with its line; system headers (<...>) are skipped. */
export function includesOf(text) {
  const found = [];
  const lines = text.split("\n");
  lines.forEach((line, index) => {
    const match = /^\s*#\s*include\s*"([^"]+)"/.exec(line);
    if (match) found.push({ header: match[1], line: index + 1 });
  });
  return found;
}

/** Checks a set of files: `files` maps a path relative to services/ to its text. */
export function checkFiles(files) {
  const problems = [];
  for (const [from, text] of [...files].sort(([a], [b]) => a.localeCompare(b))) {
    for (const { header, line } of includesOf(text)) {
      const broken = ruleBroken(from, header);
      if (broken) problems.push(`services/${from}:${line}: includes "${header}": ${broken}`);
    }
  }
  return problems;
}

function readSources(root) {
  const files = new Map();
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (SOURCE.test(entry.name))
        files.set(path.relative(root, full).split(path.sep).join("/"), fs.readFileSync(full, "utf8"));
    }
  };
  walk(root);
  return files;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const here = path.dirname(fileURLToPath(import.meta.url));
  const root = path.resolve(process.argv[2] ?? path.join(here, "../services"));
  const files = readSources(root);
  const problems = checkFiles(files);
  if (problems.length) {
    console.error(problems.join("\n"));
    console.error(`check-includes: ${problems.length} include(s) cross the services' layers`);
    process.exit(1);
  }
  console.log(`check-includes: ${files.size} files, layers hold`);
}

#!/usr/bin/env node
// Checks the client's layers from its import graph:
//   client/core     the foundation; imports only core
//   client/shared   pieces several areas show; imports core and shared
//   client/<area>   realtime, chat, cache, workspace, accounts, calls, boards, apps, admin; imports
//                   core, shared, its own modules, and another area only through its index.ts
//   client/app      the composition root; imports core, shared and the areas' index.ts
//                   (a lazy import() of one screen module of an area is allowed, so that
//                   screen can be its own chunk)
//   client/main.tsx the entry; imports anything but test support
// Tests, benchmarks and test support (client/testing, testing.ts, *Testing.ts) are exempt,
// but nothing else may import them. No import cycle may join two modules of different folders,
// and folders side by side (neither inside the other) may not import each other in a circle.
// Usage: scripts/check-imports.mjs [client directory]; exits 1 and names each offending import.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { parseSync, Visitor } from "rolldown/utils";

export const AREAS = ["realtime", "chat", "cache", "workspace", "accounts", "calls", "boards", "apps", "admin"];
const SOURCE = /\.tsx?$/;
const RESOLVE_SUFFIXES = [".ts", ".tsx", "/index.ts", "/index.tsx", ""];

/** Where a module sits: its layer, and for an area the area's name. Paths are relative to client/. */
export function layerOf(relPath) {
  const parts = relPath.split("/");
  if (isTestSupport(relPath)) return { layer: "test" };
  if (parts.length === 1)
    return relPath === "main.tsx" ? { layer: "entry" } : { layer: "unknown", place: `client/${relPath}` };
  const top = parts[0];
  if (top === "core" || top === "shared" || top === "app") return { layer: top };
  if (AREAS.includes(top)) return { layer: "area", area: top };
  return { layer: "unknown", place: `client/${top}/` };
}

export function isTestSupport(relPath) {
  return (
    relPath.startsWith("testing/") ||
    /\.(test|bench)\.tsx?$/.test(relPath) ||
    /(^|\/)testing\.tsx?$/.test(relPath) ||
    /Testing\.tsx?$/.test(relPath)
  );
}

/** An area's public entry: its index.ts. */
function isAreaIndex(relPath, area) {
  return relPath === `${area}/index.ts` || relPath === `${area}/index.tsx`;
}

/**
 * The rule an import breaks, or null. `from` and `to` are paths relative to client/;
 * `dynamic` is true for an import() expression.
 */
export function ruleBroken(from, to, dynamic = false) {
  const source = layerOf(from);
  const target = layerOf(to);
  if (source.layer === "test") return null;
  if (target.layer === "test") return "only tests may import test support";
  const unknown = [source, target].find((side) => side.layer === "unknown");
  if (unknown) return `${unknown.place} is not a layer (core, shared, app, an area: ${AREAS.join(", ")})`;
  switch (source.layer) {
    case "entry":
      return null;
    case "core":
      return target.layer === "core" ? null : "client/core imports only client/core";
    case "shared":
      return target.layer === "core" || target.layer === "shared"
        ? null
        : "client/shared imports only client/core and client/shared";
    case "app":
      if (target.layer === "area" && !isAreaIndex(to, target.area) && !dynamic)
        return `the composition root imports an area through its index ("@client/${target.area}"); only a lazy import() may name one of its modules`;
      return target.layer === "entry" ? "nothing imports the entry" : null;
    case "area":
      if (target.layer === "core" || target.layer === "shared") return null;
      if (target.layer === "app" || target.layer === "entry")
        return "an area does not import the composition root";
      if (target.area === source.area)
        return isAreaIndex(to, source.area)
          ? `inside client/${source.area}, import the module itself, not the area's index`
          : null;
      return isAreaIndex(to, target.area)
        ? null
        : `another area's internals; import it from "@client/${target.area}" (its index.ts)`;
  }
  return null;
}

/**
 * Every import of a source text, read by the parser the client is built with (rolldown's oxc), so
 * that no comment, string, JSX text or line break can hide an import or fake one. Each entry is
 * { specifier, line, dynamic } (dynamic: an import() expression), or { line, unreadable } for what
 * cannot be checked: a text that does not parse, an import() of anything but a string. Type-only
 * imports count too, since the layers hold for types as well. `fileName` picks TS or TSX.
 */
export function importsOf(text, fileName = "module.ts") {
  const parsed = parseSync(fileName, text, { sourceType: "module" });
  const lineAt = (index) => text.slice(0, index).split("\n").length;
  if (parsed.errors.length) {
    const [error] = parsed.errors;
    return [{ line: lineAt(error.labels[0]?.start ?? 0), unreadable: `does not parse: ${error.message}` }];
  }
  const found = [];
  const { staticImports, staticExports } = parsed.module;
  for (const statement of staticImports)
    found.push({ specifier: statement.moduleRequest.value, start: statement.start, dynamic: false });
  for (const statement of staticExports) {
    const request = statement.entries.find((entry) => entry.moduleRequest)?.moduleRequest;
    if (request) found.push({ specifier: request.value, start: statement.start, dynamic: false });
  }
  // The module record leaves out import() expressions, `import("x").T` types and
  // `import x = require("x")`; only the syntax tree has them, and it is costly to build, so it
  // is read only where the word "import" appears outside the statements above and comments.
  if (hasOtherImport(text, staticImports, parsed.comments)) {
    new Visitor({
      ImportExpression(node) {
        const specifier = stringOf(node.source);
        if (specifier === null)
          found.push({
            start: node.start,
            unreadable: "import() of an expression cannot be checked; name the module in a string",
          });
        else found.push({ specifier, start: node.start, dynamic: true });
      },
      TSImportType(node) {
        found.push({ specifier: node.source.value, start: node.start, dynamic: false });
      },
      TSImportEqualsDeclaration(node) {
        if (node.moduleReference.type === "TSExternalModuleReference")
          found.push({ specifier: node.moduleReference.expression.value, start: node.start, dynamic: false });
      },
    }).visit(parsed.program);
  }
  return found
    .sort((a, b) => a.start - b.start)
    .map(({ start, ...rest }) => ({ ...rest, line: lineAt(start) }));
}

/** A string literal's value, or a template literal's when it has no expressions; else null. */
function stringOf(node) {
  if (node.type === "Literal" && typeof node.value === "string") return node.value;
  if (node.type === "TemplateLiteral" && node.expressions.length === 0)
    return node.quasis[0].value.cooked ?? null;
  return null;
}

function hasOtherImport(text, staticImports, comments) {
  const statementStarts = new Set(staticImports.map((statement) => statement.start));
  for (const { index } of text.matchAll(/\bimport\b/g)) {
    if (statementStarts.has(index)) continue;
    if (comments.some((comment) => comment.start <= index && index < comment.end)) continue;
    return true;
  }
  return false;
}

/** The file an import names, relative to client/, or null for a package or a non-source file. */
export function resolveImport(fromRel, specifier, exists) {
  let base;
  if (specifier.startsWith("@client/")) base = specifier.slice("@client/".length);
  else if (specifier === "@client") base = "";
  else if (specifier.startsWith(".")) base = path.posix.join(path.posix.dirname(fromRel), specifier);
  else return null;
  const extension = path.posix.extname(specifier);
  if (extension && !/^\.(tsx?|m?js)$/.test(extension)) return null; // a style sheet, an image
  for (const suffix of RESOLVE_SUFFIXES) {
    const candidate = base + suffix;
    if (SOURCE.test(candidate) && exists(candidate)) return candidate;
  }
  return { unresolved: base };
}

/** Strongly connected groups of more than one node (Tarjan), each sorted. */
export function cyclesOf(graph) {
  let counter = 0;
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const groups = [];
  const visit = (node) => {
    index.set(node, counter);
    low.set(node, counter);
    counter++;
    stack.push(node);
    onStack.add(node);
    for (const next of graph.get(node) ?? []) {
      if (!index.has(next)) {
        visit(next);
        low.set(node, Math.min(low.get(node), low.get(next)));
      } else if (onStack.has(next)) low.set(node, Math.min(low.get(node), index.get(next)));
    }
    if (low.get(node) === index.get(node)) {
      const group = [];
      let member;
      do {
        member = stack.pop();
        onStack.delete(member);
        group.push(member);
      } while (member !== node);
      if (group.length > 1) groups.push(group.sort());
    }
  };
  for (const node of [...graph.keys()].sort()) if (!index.has(node)) visit(node);
  return groups;
}

const folderOf = (relPath) => path.posix.dirname(relPath);

/**
 * Checks a set of modules. `files` maps a path relative to client/ to its text.
 * Returns the problems as lines of text; an empty list means the layers hold.
 */
export function checkModules(files) {
  const problems = [];
  const exists = (rel) => files.has(rel);
  const edges = [];
  for (const [from, text] of [...files].sort(([a], [b]) => a.localeCompare(b))) {
    for (const { specifier, line, dynamic, unreadable } of importsOf(text, from)) {
      if (unreadable) {
        if (!isTestSupport(from)) problems.push(`client/${from}:${line}: ${unreadable}`);
        continue;
      }
      const to = resolveImport(from, specifier, exists);
      if (to === null) continue;
      if (typeof to === "object") {
        if (!isTestSupport(from)) problems.push(`client/${from}:${line}: "${specifier}" names no module`);
        continue;
      }
      const broken = ruleBroken(from, to, dynamic);
      if (broken) problems.push(`client/${from}:${line}: imports "${specifier}" (client/${to}): ${broken}`);
      if (!isTestSupport(from) && !isTestSupport(to)) edges.push({ from, to, line, specifier });
    }
  }

  const moduleGraph = new Map();
  const folderGraph = new Map();
  const folderEdge = new Map();
  for (const edge of edges) {
    if (!moduleGraph.has(edge.from)) moduleGraph.set(edge.from, new Set());
    moduleGraph.get(edge.from).add(edge.to);
    const a = folderOf(edge.from);
    const b = folderOf(edge.to);
    // A folder and the folders inside it depend on each other by nature (an index re-exports its
    // subfolder, a subfolder reads its parent's types); only folders side by side may not.
    if (a === b || a.startsWith(`${b}/`) || b.startsWith(`${a}/`)) continue;
    if (!folderGraph.has(a)) folderGraph.set(a, new Set());
    folderGraph.get(a).add(b);
    if (!folderEdge.has(`${a} ${b}`)) folderEdge.set(`${a} ${b}`, edge);
  }
  const describe = (edge) => `  client/${edge.from}:${edge.line} imports "${edge.specifier}"`;
  for (const group of cyclesOf(moduleGraph)) {
    if (new Set(group.map(folderOf)).size < 2) continue;
    const members = new Set(group);
    const inside = edges.filter((edge) => members.has(edge.from) && members.has(edge.to));
    problems.push(
      `import cycle across folders: ${group.map((m) => `client/${m}`).join(", ")}\n${inside.map(describe).join("\n")}`,
    );
  }
  for (const group of cyclesOf(folderGraph)) {
    const members = new Set(group);
    const crossing = [...folderEdge]
      .filter(([key]) => {
        const [a, b] = key.split(" ");
        return members.has(a) && members.has(b);
      })
      .map(([, edge]) => edge);
    problems.push(
      `folders side by side import each other in a circle: ${group.map((f) => `client/${f}/`).join(", ")}\n${crossing.map(describe).join("\n")}`,
    );
  }
  return problems;
}

function readClient(dir) {
  const files = new Map();
  const walk = (relDir) => {
    for (const entry of fs.readdirSync(path.join(dir, relDir), { withFileTypes: true })) {
      const rel = relDir ? `${relDir}/${entry.name}` : entry.name;
      if (entry.isDirectory()) walk(rel);
      else if (SOURCE.test(entry.name) && !entry.name.endsWith(".d.ts"))
        files.set(rel, fs.readFileSync(path.join(dir, rel), "utf8"));
    }
  };
  walk("");
  return files;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  const here = path.dirname(fileURLToPath(import.meta.url));
  const dir = process.argv[2] ?? path.join(here, "..", "client");
  const files = readClient(dir);
  const problems = checkModules(files);
  if (problems.length) {
    for (const problem of problems) console.error(problem);
    console.error(`check-imports: ${problems.length} problem(s) in ${files.size} modules`);
    process.exit(1);
  }
  console.log(`check-imports: ${files.size} modules, layers hold, no cycles`);
}

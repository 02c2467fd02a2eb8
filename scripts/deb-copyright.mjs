#!/usr/bin/env node
// Writes the Debian copyright file (machine-readable format) of the package: our own paragraphs,
// then one paragraph for every npm package whose code or files the embedded client carries, read
// from the list the client build writes (Vite's license collection) so it names exactly what was
// bundled. Packages that reach the bundle only as stylesheets or fonts are named on the command line.
//
// Usage: deb-copyright.mjs <head> <bundled-licenses.json> <out> [package ...]
import { existsSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const [headFile, bundledFile, outFile, ...assetPackages] = process.argv.slice(2);
if (!headFile || !bundledFile || !outFile) {
  console.error("usage: deb-copyright.mjs <head> <bundled-licenses.json> <out> [package ...]");
  process.exit(2);
}

const COMMON_LICENSES = "/usr/share/common-licenses";

function readPackage(name) {
  const dir = join(root, "node_modules", name);
  const data = JSON.parse(readFileSync(join(dir, "package.json"), "utf8"));
  const file = readdirSync(dir).find((f) => /^(licen[cs]e|copying)/i.test(f));
  return {
    name,
    identifier: typeof data.license === "string" ? data.license : undefined,
    text: file ? readFileSync(join(dir, file), "utf8").trim() : undefined,
    author: typeof data.author === "string" ? data.author : data.author?.name,
  };
}

function authorOf(pkg) {
  if (pkg.author) return pkg.author;
  return existsSync(join(root, "node_modules", pkg.name, "package.json")) ? readPackage(pkg.name).author : undefined;
}

// A notice starts its line with "Copyright" and a year or "(c)"; the word inside a license's wording
// ("Copyright Holder", "copyright notice") is not one.
const COPYRIGHT_LINE = /^\s*Copyright\s+(?:\([cC]\)|©|\d)/;
const NOTICE_PREFIX = /^Copyright\s+(?:\([cC]\)\s*|©\s*)?/;

function copyrightNotices(text) {
  const notices = [];
  for (const line of text.split("\n")) {
    if (!COPYRIGHT_LINE.test(line)) continue;
    // One line may hold several notices: "… Authors (url) Font-Italic.ttf: Copyright …".
    for (const part of line.trim().split(/\s+\S+:\s+(?=Copyright\s)/)) {
      const notice = part.replace(NOTICE_PREFIX, "").trim();
      if (notice && !notices.includes(notice)) notices.push(notice);
    }
  }
  return notices;
}

/** SPDX "(A OR B)" as the copyright format writes it: "A or B". */
function licenseName(identifier) {
  return identifier
    .replace(/^\((.*)\)$/, "$1")
    .replace(/\s+OR\s+/g, " or ")
    .replace(/\s+AND\s+/g, " and ");
}

function commonLicenseNote(name) {
  const parts = name.split(/\s+(?:or|and)\s+/);
  if (!parts.every((part) => existsSync(join(COMMON_LICENSES, part)))) return undefined;
  const files = parts.map((part) => `${COMMON_LICENSES}/${part}`).join(" and\n");
  return `On Debian systems the complete text of ${parts.length > 1 ? "these licenses" : "this license"} is in\n${files}.`;
}

/** A field's continuation lines: one leading space, empty lines as " .". */
function continuation(text) {
  return text
    .split("\n")
    .map((line) => (line.trim() === "" ? " ." : ` ${line.replace(/\s+$/, "")}`))
    .join("\n");
}

const bundled = JSON.parse(readFileSync(bundledFile, "utf8"));
const packages = new Map();
for (const entry of [...bundled, ...assetPackages.map(readPackage)]) {
  if (packages.has(entry.name)) continue;
  if (!entry.identifier) throw new Error(`${entry.name} names no license`);
  packages.set(entry.name, entry);
}

// Packages under one license with the same wording share a paragraph.
const groups = new Map();
for (const pkg of packages.values()) {
  const name = licenseName(pkg.identifier);
  const note = commonLicenseNote(name);
  const body = (pkg.text ?? "")
    .split("\n")
    .filter((line) => !COPYRIGHT_LINE.test(line))
    .join("\n")
    .replace(/\n\s*\n(\s*\n)+/g, "\n\n")
    .trim();
  if (!note && !body) throw new Error(`${pkg.name} (${name}) ships no license text`);
  const key = `${name}\n${note ?? body}`;
  const notices = copyrightNotices(pkg.text ?? "");
  if (notices.length === 0) notices.push(authorOf(pkg) ?? `the ${pkg.name} authors`);
  const group = groups.get(key) ?? { name, text: note ?? body, files: [], notices: [] };
  group.files.push(`node_modules/${pkg.name}/*`);
  for (const notice of notices) if (!group.notices.includes(notice)) group.notices.push(notice);
  groups.set(key, group);
}

const paragraphs = [...groups.values()]
  .sort((a, b) => a.files[0].localeCompare(b.files[0]))
  .map((group) =>
    [
      `Files: ${group.files.join("\n").replace(/\n/g, "\n ")}`,
      `Copyright: ${group.notices.join("\n").replace(/\n/g, "\n ")}`,
      `License: ${group.name}\n${continuation(group.text)}`,
    ].join("\n"),
  );

const head = readFileSync(headFile, "utf8").trim();
writeFileSync(outFile, `${[head, ...paragraphs].join("\n\n")}\n`);

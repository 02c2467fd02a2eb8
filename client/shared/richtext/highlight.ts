// The syntax highlighter shared by message rendering and the editor's code blocks. It is
// loaded on demand (see highlighter.ts), so nothing on the first screen imports it directly.
import hljs from "highlight.js/lib/core";
import bash from "highlight.js/lib/languages/bash";
import c from "highlight.js/lib/languages/c";
import cpp from "highlight.js/lib/languages/cpp";
import css from "highlight.js/lib/languages/css";
import go from "highlight.js/lib/languages/go";
import java from "highlight.js/lib/languages/java";
import javascript from "highlight.js/lib/languages/javascript";
import json from "highlight.js/lib/languages/json";
import kotlin from "highlight.js/lib/languages/kotlin";
import php from "highlight.js/lib/languages/php";
import python from "highlight.js/lib/languages/python";
import ruby from "highlight.js/lib/languages/ruby";
import rust from "highlight.js/lib/languages/rust";
import shell from "highlight.js/lib/languages/shell";
import sql from "highlight.js/lib/languages/sql";
import swift from "highlight.js/lib/languages/swift";
import typescript from "highlight.js/lib/languages/typescript";
import xml from "highlight.js/lib/languages/xml";
import yaml from "highlight.js/lib/languages/yaml";
import { createLowlight } from "lowlight";
import { type CodeSegment, type Highlighter, provideHighlighter } from "./highlighter";

const definitions = {
  javascript,
  typescript,
  python,
  java,
  cpp,
  c,
  css,
  xml,
  json,
  yaml,
  bash,
  shell,
  go,
  rust,
  sql,
  php,
  ruby,
  swift,
  kotlin,
} as const;

for (const [name, definition] of Object.entries(definitions)) {
  hljs.registerLanguage(name, definition);
}

const autoSubset = Object.keys(definitions);
// The same grammars as a syntax tree, which the editor lays over its text as decorations.
const trees = createLowlight(definitions);

type TreeNode = ReturnType<typeof trees.highlight>["children"][number];

function segmentsOf(nodes: readonly TreeNode[], classes: string[], into: CodeSegment[]): CodeSegment[] {
  for (const node of nodes) {
    if (node.type === "text") into.push({ text: node.value, classes });
    else if (node.type === "element") {
      const own = node.properties.className;
      segmentsOf(node.children, Array.isArray(own) ? [...classes, ...own.map(String)] : classes, into);
    }
  }
  return into;
}

/** Grammar names are the ones `highlightGrammarOf` gives; none means detection. */
export const highlighter: Highlighter = {
  html: (code, grammar) =>
    grammar
      ? hljs.highlight(code, { language: grammar, ignoreIllegals: true }).value
      : hljs.highlightAuto(code, autoSubset).value,
  segments: (code, grammar) =>
    segmentsOf(
      (grammar ? trees.highlight(grammar, code) : trees.highlightAuto(code, { subset: autoSubset })).children,
      [],
      [],
    ),
};

// The editor's code blocks bring this module too; readers then highlight without a download.
provideHighlighter(highlighter);

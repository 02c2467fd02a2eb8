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
import { provideHighlighter } from "./highlighter";

export const highlightLanguageDefinitions = {
  javascript,
  typescript,
  python,
  java,
  cpp,
  c,
  css,
  xml,
  json,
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

for (const [name, definition] of Object.entries(highlightLanguageDefinitions)) {
  hljs.registerLanguage(name, definition);
}
hljs.registerAliases(["html"], { languageName: "xml" });
hljs.registerAliases(["sh"], { languageName: "bash" });

const autoSubset = Object.keys(highlightLanguageDefinitions);

/** Highlighted HTML of a code text: in `language`, or detected among the known ones. */
export function highlightCode(code: string, language?: string): string {
  if (language) return hljs.highlight(code, { language, ignoreIllegals: true }).value;
  return hljs.highlightAuto(code, autoSubset).value;
}

// The editor's code blocks bring this module too; readers then highlight without a download.
provideHighlighter(highlightCode);

// Decides whether pasted plain text is source code, and in which language.
// Pure: the editor calls these on every paste, the tests call them on tables.

/** White space inside one line (never a line break). */
const LINE_SPACE = "[^\\S\\r\\n]";

const INDENTED = new RegExp(`^(?:${LINE_SPACE}{2,}|\\t)`, "m");
const TAG_SHAPE = /<\/?[a-z].*?>/i;

// Each test is one hint that a text is code; a lone hint is common in prose.
const CODE_TESTS: readonly RegExp[] = [
  /^(?:function|const|let|var|class|import|export|interface|type)\s/m,
  /^(?:def|class|import|from|if|elif|else|for|while)\s/m,
  /^(?:public|private|protected|class|interface|static|void)\s/m,
  /[{}[\];()]/,
  INDENTED,
  /=>/,
  TAG_SHAPE,
  new RegExp(`^${LINE_SPACE}*(?:#include|using|namespace)`, "m"),
  /^\$[A-Za-z0-9_-]+:/m,
];

/** How many of the code tests a text passes. */
export function codeTestCount(text: string): number {
  return CODE_TESTS.filter((test) => test.test(text)).length;
}

/** Two hints are enough; an indented text of more than two lines needs only one. */
export function looksLikeSourceCode(text: string): boolean {
  const count = codeTestCount(text);
  if (count >= 2) return true;
  const lines = text.split(/\r\n|\r|\n/).length;
  return lines > 2 && INDENTED.test(text) && count >= 1;
}

export type DetectedLanguage =
  "typescript" | "javascript" | "python" | "html" | "css" | "java" | "json" | "null";

const SCRIPT_START = /^(?:import|export|interface|type|const|let)\s/m;
const TYPE_ANNOTATION = /:\s*(?:string|number|boolean|any)\s*[;,=]/;
const INTERFACE_NAME = /\binterface\s+[A-Za-z_$][\w$]*/;
const PYTHON_START = /^(?:def|class|import|from)\s/m;
const PYTHON_BLOCK = new RegExp(`:${LINE_SPACE}*\\r?\\n${LINE_SPACE}{4}`);
const CLOSING_TAG = /<\/[a-z][^>]*>/i;
const CSS_DECLARATION = new RegExp(`^${LINE_SPACE}*[\\w-]+${LINE_SPACE}*:[^;\\r\\n]+;${LINE_SPACE}*$`, "m");
const CSS_SELECTOR = /^[.#]\w/m;
const JAVA_MEMBER = new RegExp(
  `^(?:public|private|protected)${LINE_SPACE}+(?:class|interface|static|void)\\b`,
  "m",
);

function isJsonObject(text: string): boolean {
  if (!/^\s*\{/.test(text)) return false;
  const colon = text.indexOf(":");
  if (colon === -1 || text.lastIndexOf("}") < colon || TAG_SHAPE.test(text)) return false;
  try {
    JSON.parse(text);
    return true;
  } catch {
    return false;
  }
}

/** The language of a code text, first match wins; "null" leaves it to automatic detection. */
export function detectCodeLanguage(text: string): DetectedLanguage {
  if (SCRIPT_START.test(text) || text.includes("=>")) {
    return TYPE_ANNOTATION.test(text) || INTERFACE_NAME.test(text) ? "typescript" : "javascript";
  }
  if (PYTHON_START.test(text) || PYTHON_BLOCK.test(text)) return "python";
  if (TAG_SHAPE.test(text) && CLOSING_TAG.test(text)) return "html";
  if (CSS_DECLARATION.test(text) || CSS_SELECTOR.test(text)) return "css";
  if (JAVA_MEMBER.test(text)) return "java";
  if (isJsonObject(text)) return "json";
  return "null";
}

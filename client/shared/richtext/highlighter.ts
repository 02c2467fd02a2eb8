// The syntax highlighter is a large download that only code blocks need, so it arrives on
// first use. Until then code renders plain; views follow `highlighterReady` to draw again then.
import { afterFirstScreenPaint } from "@client/core/firstPaint";
import { type Store, ValueStore } from "@client/core/store";

/** The languages a code block may name; "html" and "sh" are spellings of xml and bash. */
export const highlightLanguages = [
  "javascript",
  "typescript",
  "python",
  "java",
  "cpp",
  "c",
  "css",
  "html",
  "xml",
  "json",
  "yaml",
  "bash",
  "shell",
  "sh",
  "go",
  "rust",
  "sql",
  "php",
  "ruby",
  "swift",
  "kotlin",
] as const;

/** The grammar a spelling names: the short names people type after three backticks. */
const aliases: Readonly<Record<string, string>> = {
  html: "xml",
  sh: "bash",
  zsh: "bash",
  js: "javascript",
  jsx: "javascript",
  mjs: "javascript",
  cjs: "javascript",
  ts: "typescript",
  tsx: "typescript",
  mts: "typescript",
  cts: "typescript",
  py: "python",
  yml: "yaml",
  rb: "ruby",
  rs: "rust",
  golang: "go",
  kt: "kotlin",
  cc: "cpp",
  cxx: "cpp",
  hpp: "cpp",
  "c++": "cpp",
  h: "c",
};

const known = new Set<string>(highlightLanguages);

/** The grammar's name for a code block's language, any case; undefined when none fits. */
export function highlightGrammarOf(name: string): string | undefined {
  const lower = name.toLowerCase();
  const grammar = aliases[lower] ?? lower;
  return known.has(grammar) ? grammar : undefined;
}

export function isHighlightLanguage(name: string): boolean {
  return highlightGrammarOf(name) !== undefined;
}

/** One run of highlighted code text and the classes it takes (none for plain text). */
export interface CodeSegment {
  text: string;
  classes: string[];
}

/** What the highlighter's module offers once it has arrived. */
export interface Highlighter {
  /** Highlighted HTML of a code text: in `grammar`, or detected among the known ones. */
  html(code: string, grammar?: string): string;
  /** The same highlighting as runs of text, for decorations laid over the editor's text. */
  segments(code: string, grammar?: string): CodeSegment[];
}

let highlighter: Highlighter | undefined;
let loading: Promise<void> | undefined;
const ready = new ValueStore(false);

/** Whether the highlighter has arrived. */
export const highlighterReady: Store<boolean> = ready;

/** Called by the highlighter's module when it is evaluated, whoever imported it. */
export function provideHighlighter(arrived: Highlighter): void {
  if (highlighter) return;
  highlighter = arrived;
  ready.set(true);
}

/** Starts (once) loading the highlighter; resolves when `loadedHighlighter` returns it. */
export function loadHighlighter(): Promise<void> {
  if (highlighter) return Promise.resolve();
  // Code on the first screen shows plain until that screen has painted: the grammars never
  // stand between the start and the first rows.
  loading ??= new Promise<void>((painted) => afterFirstScreenPaint(painted))
    .then(() => import("./highlight"))
    .then(
      (module) => provideHighlighter(module.highlighter),
      (error: unknown) => {
        // A failed download leaves code plain; the next code block tries again.
        console.error("[highlighter] could not load:", error);
        loading = undefined;
      },
    );
  return loading;
}

/** The highlighter if it has arrived, else nothing. */
export function loadedHighlighter(): Highlighter | undefined {
  return highlighter;
}

// The syntax highlighter is a large download that only code blocks need, so it arrives on
// first use. Until then code renders plain; views follow `highlighterReady` to draw again then.
import { type Store, ValueStore } from "@client/core/store";
import type { highlightCode as HighlightCode } from "./highlight";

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

const known = new Set<string>(highlightLanguages);

export function isHighlightLanguage(name: string): boolean {
  return known.has(name);
}

let highlight: typeof HighlightCode | undefined;
let loading: Promise<void> | undefined;
const ready = new ValueStore(false);

/** Whether the highlighter has arrived. */
export const highlighterReady: Store<boolean> = ready;

/** Called by the highlighter's module when it is evaluated, whoever imported it. */
export function provideHighlighter(highlightCode: typeof HighlightCode): void {
  if (highlight) return;
  highlight = highlightCode;
  ready.set(true);
}

/** Starts (once) loading the highlighter; resolves when `loadedHighlighter` returns it. */
export function loadHighlighter(): Promise<void> {
  if (highlight) return Promise.resolve();
  loading ??= import("./highlight").then(
    (module) => provideHighlighter(module.highlightCode),
    (error: unknown) => {
      // A failed download leaves code plain; the next code block tries again.
      console.error("[highlighter] could not load:", error);
      loading = undefined;
    },
  );
  return loading;
}

/** The highlighter if it has arrived, else nothing. */
export function loadedHighlighter(): typeof HighlightCode | undefined {
  return highlight;
}

// Turns a stored message text into the HTML shown to readers: inline code from
// pairs of double backticks, highlighted code blocks, and nothing outside the
// editor's element set. Results are cached because rendering runs per draw.
// Code blocks render plain until the highlighter has arrived; those renderings are not
// cached, so the draw after `highlighterReady` changes shows them highlighted.
import { sanitizeHtml } from "@client/core/sanitize";
import { highlightGrammarOf, loadedHighlighter, loadHighlighter } from "./highlighter";

const CACHE_LIMIT = 200;
const cache = new Map<string, string>();
const SKIP_ANCESTORS = new Set(["CODE", "PRE", "SCRIPT", "STYLE", "TEXTAREA"]);

type Piece = { code: boolean; text: string };

/**
 * Splits text on runs of backticks: a run of exactly two, followed later by
 * another run of exactly two with a non-empty enclosed text without line
 * breaks, becomes code; every other run stays literal.
 */
export function splitInlineCode(text: string): Piece[] {
  const pieces: Piece[] = [];
  const push = (piece: Piece) => {
    const last = pieces[pieces.length - 1];
    if (!piece.code && last && !last.code) last.text += piece.text;
    else if (piece.code || piece.text) pieces.push(piece);
  };
  const runs = [...text.matchAll(/`+/g)].map((m) => ({ start: m.index ?? 0, length: m[0].length }));
  let cursor = 0;
  let i = 0;
  while (i < runs.length) {
    const open = runs[i];
    if (open.length === 2) {
      const closeIndex = runs.findIndex((run, j) => j > i && run.length === 2);
      if (closeIndex !== -1) {
        const close = runs[closeIndex];
        const inner = text.slice(open.start + 2, close.start);
        if (inner.length > 0 && !/[\r\n]/.test(inner)) {
          push({ code: false, text: text.slice(cursor, open.start) });
          push({ code: true, text: inner });
          cursor = close.start + 2;
          i = closeIndex + 1;
          continue;
        }
      }
    }
    i += 1;
  }
  push({ code: false, text: text.slice(cursor) });
  return pieces;
}

function hasSkippedAncestor(node: Node, root: Node): boolean {
  for (let parent = node.parentNode; parent && parent !== root; parent = parent.parentNode) {
    if (SKIP_ANCESTORS.has(parent.nodeName)) return true;
  }
  return false;
}

function applyInlineCode(root: HTMLElement): void {
  const walker = root.ownerDocument.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const targets: Text[] = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.nodeValue?.includes("`") && !hasSkippedAncestor(node, root)) targets.push(node as Text);
  }
  for (const node of targets) {
    const pieces = splitInlineCode(node.nodeValue ?? "");
    if (!pieces.some((p) => p.code)) continue;
    const doc = root.ownerDocument;
    const replacement = doc.createDocumentFragment();
    for (const piece of pieces) {
      if (piece.code) {
        const code = doc.createElement("code");
        code.textContent = piece.text;
        replacement.appendChild(code);
      } else {
        replacement.appendChild(doc.createTextNode(piece.text));
      }
    }
    node.parentNode?.replaceChild(replacement, node);
  }
}

/** Highlights the code blocks; false when one needed the highlighter before it arrived. */
function applyHighlighting(root: HTMLElement): boolean {
  const highlighter = loadedHighlighter();
  for (const block of root.querySelectorAll("pre code")) {
    const languageClass = [...block.classList].find((name) => name.startsWith("language-"));
    const named = languageClass?.slice("language-".length);
    const language = named === undefined ? undefined : highlightGrammarOf(named);
    if (named !== undefined && language === undefined) continue;
    if (!highlighter) {
      void loadHighlighter();
      return false;
    }
    block.innerHTML = highlighter.html(block.textContent ?? "", language);
    block.classList.add("hljs");
  }
  return true;
}

let inert: Document | undefined;

function render(text: string): { html: string; complete: boolean } {
  // Parsed in a document of its own: nothing in it loads or runs while we work on it.
  inert ??= document.implementation.createHTMLDocument("");
  const root = inert.createElement("div");
  root.innerHTML = text;
  if (text.includes("`")) applyInlineCode(root);
  const complete = root.innerHTML.includes("<code") ? applyHighlighting(root) : true;
  return { html: sanitizeHtml(root.innerHTML), complete };
}

export function renderMessageHtml(text: string): string {
  const cached = cache.get(text);
  if (cached !== undefined) return cached;
  const { html, complete } = render(text);
  if (!complete) return html;
  cache.delete(text);
  if (cache.size >= CACHE_LIMIT) {
    const oldest = cache.keys().next().value;
    if (oldest !== undefined) cache.delete(oldest);
  }
  cache.set(text, html);
  return html;
}

/** For tests: how many renderings are held. */
export function renderCacheSize(): number {
  return cache.size;
}

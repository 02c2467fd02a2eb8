// Keystroke-to-paint latency in the channel composer holding a 2,000-word draft: the time
// from a key's keydown to the first moment after the next frame has been painted, and the
// script work of each keystroke (keydown to the end of the input events it brought). Prints
// figures and asserts nothing.
//
// As a part of another benchmark: `await measureComposerLatency(page)` on a page that shows
// the workspace screen with a channel open, then `formatComposerLatency(result)`.
//
// On its own, against a client that is already running and a signed-in session:
//   node scripts/bench/composer.mjs <client-url> [--token T --user-id U --org-id O]
// (without a token the page must already be signed in, e.g. a dev server with its own login).
import { chromium } from "playwright-core";

const WORDS = 2000;
const KEYSTROKES = 80;

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1], count: sorted.length };
}

/** A draft of about `words` words in paragraphs of 100, with some marks and a mention-like word. */
function draftHtml(words) {
  const vocabulary = ["team", "release", "review", "<strong>ship</strong>", "notes", "<em>draft</em>", "code", "plan"];
  const paragraphs = [];
  for (let written = 0; written < words; written += 100) {
    const line = Array.from({ length: Math.min(100, words - written) }, (_, i) => vocabulary[(written + i) % vocabulary.length]);
    paragraphs.push(`<p>${line.join(" ")}</p>`);
  }
  return paragraphs.join("");
}

/**
 * Times every keydown in the editor twice: to the end of the last input event it brought
 * (keydown, keypress, beforeinput, input: the editor's and the page's script work, React's
 * render of the update included, which a frame-bound figure hides), and to the first task
 * after the frame that shows it.
 */
function listen(page) {
  return page.evaluate(() => {
    window.__composerLatency = [];
    window.__composerWork = [];
    if (window.__composerEditable.__timed) return;
    window.__composerEditable.__timed = true;
    let lastEventEnd = 0;
    // On the window while bubbling: these run after the editor's own handlers and after the
    // microtasks they queued, React's synchronous render of a keystroke among them.
    for (const type of ["keydown", "keypress", "beforeinput", "input"])
      window.addEventListener(type, () => {
        lastEventEnd = performance.now();
      });
    window.__composerEditable.addEventListener(
      "keydown",
      () => {
        const t0 = performance.now();
        lastEventEnd = t0;
        requestAnimationFrame(() => {
          window.__composerWork.push(lastEventEnd - t0);
          setTimeout(() => window.__composerLatency.push(performance.now() - t0), 0);
        });
      },
      { capture: true },
    );
  });
}

/** Types `count` letters at the caret, one at a time, each timed to its next paint. */
async function typeTimed(page, count) {
  await page.evaluate(() => {
    window.__composerLatency = [];
    window.__composerWork = [];
  });
  for (let i = 0; i < count; i++) {
    await page.keyboard.press(String.fromCharCode(97 + (i % 26)));
    await page.waitForFunction((n) => window.__composerLatency.length >= n, i + 1);
  }
  return page.evaluate(() => ({ paint: window.__composerLatency, work: window.__composerWork }));
}

export async function measureComposerLatency(page, { words = WORDS, keystrokes = KEYSTROKES } = {}) {
  await page.waitForSelector('form[aria-label="Message composer"] .ProseMirror', { timeout: 30_000 });
  const placed = await page.evaluate((html) => {
    const editable = document.querySelector('form[aria-label="Message composer"] .ProseMirror');
    const editor = editable.editor;
    window.__composerEditable = editable;
    // Through the editor, so that the host holds the draft as it would a typed one.
    editor.commands.setContent(html, { emitUpdate: true });
    editor.commands.focus("end");
    return editor.getText().split(/\s+/).filter(Boolean).length;
  }, draftHtml(words));
  await listen(page);

  const atEnd = await typeTimed(page, keystrokes);
  await page.evaluate(() => window.__composerEditable.editor.commands.focus("start"));
  const atStart = await typeTimed(page, keystrokes);
  // Leave no draft behind for whatever runs next.
  await page.evaluate(() => window.__composerEditable.editor.commands.clearContent(true));
  return {
    words: placed,
    atEnd: summary(atEnd.paint),
    atStart: summary(atStart.paint),
    workAtEnd: summary(atEnd.work),
    workAtStart: summary(atStart.work),
  };
}

const fmt = (ms) => `${ms.toFixed(1)} ms`;

export function formatComposerLatency(result) {
  const line = (where, s) =>
    `composer keystroke to paint, ${result.words}-word draft, typing at the ${where}: ${s.count} keys, median ${fmt(s.median)}, p95 ${fmt(s.p95)}, max ${fmt(s.max)}`;
  const work = (where, s) =>
    `composer script work per keystroke, ${result.words}-word draft, typing at the ${where}: median ${fmt(s.median)}, p95 ${fmt(s.p95)}, max ${fmt(s.max)}`;
  return [
    line("end", result.atEnd),
    line("start", result.atStart),
    work("end", result.workAtEnd),
    work("start", result.workAtStart),
  ].join("\n");
}

function argument(name) {
  const index = process.argv.indexOf(name);
  return index === -1 ? undefined : process.argv[index + 1];
}

async function main() {
  const url = process.argv[2];
  if (!url || url.startsWith("--")) {
    console.error("usage: node scripts/bench/composer.mjs <client-url> [--token T --user-id U --org-id O]");
    process.exit(2);
  }
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    args: ["--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--disable-quic"],
  });
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
    const session = { token: argument("--token"), userId: argument("--user-id"), orgId: argument("--org-id") };
    if (session.token) {
      await context.addInitScript((s) => {
        localStorage.setItem("token", s.token);
        if (s.userId) localStorage.setItem("userId", s.userId);
        if (s.orgId) localStorage.setItem("orgId", s.orgId);
      }, session);
    }
    const page = await context.newPage();
    await page.goto(url);
    console.log(formatComposerLatency(await measureComposerLatency(page)));
  } finally {
    await browser.close();
  }
}

if (import.meta.url === `file://${process.argv[1]}`) {
  main().catch((error) => {
    console.error(error);
    process.exit(1);
  });
}

// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { renderPreviewHtml } from "./previewHtml";

describe("a message shown inside a control", () => {
  it.each([
    [
      "a link becomes marked text",
      '<p>see <a href="https://x.test">the plan</a></p>',
      '<p>see <span class="preview-link">the plan</span></p>',
    ],
    [
      "its formatting stays",
      '<p><a href="https://x.test"><strong>bold</strong> link</a></p>',
      '<p><span class="preview-link"><strong>bold</strong> link</span></p>',
    ],
    ["no link: the message as rendered", "<p><em>plain</em></p>", "<p><em>plain</em></p>"],
    [
      "a script never survives",
      '<p>a</p><img src=x onerror="alert(1)"><a href="javascript:alert(1)">x</a>',
      null,
    ],
  ])("%s", (_name, html, expected) => {
    const out = renderPreviewHtml(html);
    if (expected !== null) expect(out).toBe(expected);
    expect(out).not.toMatch(/<a\b|onerror|javascript:/);
  });
});

import { describe, expect, it, vi } from "vitest";
import { isAllowedLinkHref, LINK_REJECTED, normaliseLinkAddress } from "./linkAddress";
import { codeTestCount, detectCodeLanguage, looksLikeSourceCode } from "./pasteRule";
import { plainTextOf } from "./plainText";
import {
  type MentionItem,
  mentionItems,
  type SlashCommand,
  SuggestionMenu,
  slashCommandItems,
} from "./suggestions";

describe("paste rule", () => {
  const json = '{\n  "name": "quorvel",\n  "tags": ["a", "b"]\n}';
  // [what, text, looks like code, language of a code block ("" when it stays text)]
  const cases: Array<[string, string, boolean, string]> = [
    ["indented three lines with parentheses", "callSomething(\n  first,\n  second)", true, "null"],
    ["a sentence with one pair of parentheses", "Lunch is at noon (probably) today.", false, ""],
    ["prose with blank lines is not indentation", "Hello there\n\n\n\nsee you (soon)", false, ""],
    ["indented JSON object", json, true, "json"],
    ["indented JSON with a syntax error", '{\n  "name": "quorvel",\n  "tags": ["a", }\n}', true, "null"],
    ["one-line object: only one test holds", '{"a": 1}', false, ""],
    ["TypeScript annotation", "const count: number = 1;\nlet name = 'x';", true, "typescript"],
    ["TypeScript interface", "interface Point {\n  x: number\n}", true, "typescript"],
    ["JavaScript arrow function", "const add = (a, b) => a + b;", true, "javascript"],
    ["an import line is never Python", "import os\nprint(os.name)", true, "javascript"],
    ["Python definition", "def area(r):\n    return 3.14 * r * r", true, "python"],
    ["Python block after a colon", "for item in items:\n    print(item)", true, "python"],
    ["HTML with a closing tag", '<div class="card">\n  <p>Hi</p>\n</div>', true, "html"],
    ["CSS rule", ".button {\n  color: red;\n}", true, "css"],
    ["Java class", "public class Main {\n  public static void main(String[] a) {}\n}", true, "java"],
    ["SCSS variable with a semicolon", "$brand-color: #333;", true, "null"],
    ["C# using line with a semicolon", "using System;", true, "null"],
    ["indented text of three lines, one test", "Shopping:\n  milk\n  eggs", true, "null"],
    ["two lines, indented, one test", "Shopping\n  milk", false, ""],
  ];

  it.each(cases)("%s", (_what, text, code, language) => {
    expect(looksLikeSourceCode(text)).toBe(code);
    if (code) expect(detectCodeLanguage(text)).toBe(language);
  });

  it("counts each of the nine tests once", () => {
    const lines = [
      "function f",
      "def g",
      "public x",
      "call();",
      "  indented",
      "a => b",
      "<b>tag</b>",
      "#include <x>",
      "$name-1: 1",
    ];
    expect(lines.map(codeTestCount)).toEqual([1, 1, 1, 1, 1, 1, 1, 2, 1]);
    expect(codeTestCount("plain words only")).toBe(0);
  });
});

describe("link addresses", () => {
  it.each([
    ["example.com", "https://example.com"],
    ["  docs.example.com/a?b=1  ", "https://docs.example.com/a?b=1"],
    ["localhost:3000", "https://localhost:3000"],
    ["//cdn.example.com/x", "https://cdn.example.com/x"],
    ["http://example.com", "http://example.com"],
    ["HTTPS://EXAMPLE.COM/Path", "HTTPS://EXAMPLE.COM/Path"],
    ["mailto:ann@example.com", "mailto:ann@example.com"],
    ["tel:+15551234", "tel:+15551234"],
  ])("accepts %j as %s", (input, href) => {
    expect(normaliseLinkAddress(input)).toEqual({ ok: true, href });
  });

  it.each([
    "javascript:alert(1)",
    "JaVaScRiPt:alert(1)",
    "data:text/html,<script>alert(1)</script>",
    "file:///etc/passwd",
    "ftp://example.com",
    "mailto:",
    "two words",
  ])("refuses %j", (input) => {
    expect(normaliseLinkAddress(input)).toEqual({ ok: false, error: LINK_REJECTED });
  });

  it.each([
    ["https://example.com", true],
    ["www.example.com", true],
    ["tel:123", true],
    ["javascript:alert(1)", false],
    ["java\nscript:alert(1)", false],
    ["vbscript:x", false],
  ])("keeps %j as a link in the editor: %s", (href, allowed) => {
    expect(isAllowedLinkHref(href)).toBe(allowed);
  });
});

describe("mention suggestions", () => {
  const members = [
    { id: "u1", firstName: "Ann", lastName: "Lee", email: "ann@example.com" },
    { id: "u2", firstName: "", lastName: "", email: "theresa@example.com" },
    { id: "u3", firstName: "Bob", lastName: "Here", email: "bob@example.com" },
  ];
  const ids = (items: MentionItem[]) => items.map((item) => item.id);

  it.each([
    ["", ["broadcast:channel", "broadcast:here", "u1", "u2", "u3"]],
    ["HERE", ["broadcast:here", "u2", "u3"]],
    ["notify everyone", ["broadcast:channel"]],
    ["ann", ["broadcast:channel", "u1"]],
    ["example.com", ["u1", "u2", "u3"]],
    ["zzz", []],
  ])("query %j", (query, expected) => {
    expect(ids(mentionItems(query, members))).toEqual(expected);
  });

  it("labels a member by name, else by the e-mail's local part", () => {
    const [, , ann, theresa] = mentionItems("", members);
    expect(ann).toEqual({ id: "u1", label: "Ann Lee", email: "ann@example.com", type: "member" });
    expect(theresa.label).toBe("theresa");
  });
});

describe("slash commands", () => {
  const command = (id: string, title: string, description = ""): SlashCommand => ({
    id,
    title,
    description,
    action: () => {},
  });
  const poll = command("poll", "/poll", "Create a poll");

  it("matches title or description, case-insensitively, at most ten", () => {
    expect(slashCommandItems("PO", [poll])).toEqual([poll]);
    expect(slashCommandItems("create", [poll])).toEqual([poll]);
    expect(slashCommandItems("zz", [poll])).toEqual([]);
    const many = Array.from({ length: 12 }, (_, i) => command(`c${i}`, `/c${i}`));
    expect(slashCommandItems("", many)).toHaveLength(10);
  });
});

describe("suggestion menu", () => {
  const items = [{ id: "a" }, { id: "b" }, { id: "c" }];

  it("moves cyclically, picks with Enter and resets when the items change", () => {
    const menu = new SuggestionMenu<{ id: string }>();
    const chosen = vi.fn();
    expect(menu.handleKey("ArrowDown")).toBe(false);
    menu.show(items, chosen);
    expect(menu.handleKey("ArrowUp")).toBe(true);
    expect(menu.getSnapshot().selected).toBe(2);
    menu.handleKey("ArrowDown");
    menu.handleKey("ArrowDown");
    expect(menu.getSnapshot().selected).toBe(1);
    // The same rows again keep the highlight; other rows bring it back to the first.
    menu.show([{ id: "a" }, { id: "b" }, { id: "c" }], chosen);
    expect(menu.getSnapshot().selected).toBe(1);
    menu.handleKey("Enter");
    expect(chosen).toHaveBeenCalledWith({ id: "b" });
    menu.show(items.slice(1), chosen);
    expect(menu.getSnapshot().selected).toBe(0);
    menu.highlight(1);
    expect(menu.getSnapshot().selected).toBe(1);
    expect(menu.handleKey("Escape")).toBe(false);
    menu.hide();
    expect(menu.isOpen).toBe(false);
  });

  it("takes Enter on an empty list without choosing anything", () => {
    const menu = new SuggestionMenu<{ id: string }>();
    const chosen = vi.fn();
    menu.show([], chosen);
    expect(menu.handleKey("Enter")).toBe(true);
    expect(menu.handleKey("ArrowDown")).toBe(true);
    expect(chosen).not.toHaveBeenCalled();
  });
});

describe("plain text", () => {
  it.each([
    ["", ""],
    ["<p></p>", ""],
    ["<p>/po</p><p>ll</p>", "/po\nll"],
    ["<p>a &amp; b</p>", "a & b"],
    ['<p><span data-type="mention">@Ann</span>&nbsp;</p>', "@Ann\u00a0"],
  ])("plain text of %j", (html, text) => {
    expect(plainTextOf(html)).toBe(text);
  });
});

// @vitest-environment jsdom
import { beforeAll, describe, expect, it } from "vitest";
import { highlighterReady, highlightGrammarOf, loadHighlighter } from "./highlighter";
import { renderCacheSize, renderMessageHtml, splitInlineCode } from "./renderMessageHtml";

function dom(html: string): HTMLElement {
  const host = document.createElement("div");
  host.innerHTML = html;
  return host;
}

describe("renderMessageHtml keeps the editor's element set", () => {
  it("round-trips what the editor writes unchanged", () => {
    const editor = [
      "<p>Hello <strong>bold</strong> <em>it</em> <s>gone</s> <u>under</u> <code>x</code></p>",
      '<p><a target="_blank" rel="noopener noreferrer nofollow" href="https://example.test/a">link</a></p>',
      "<ul><li><p>one</p></li></ul><ol><li><p>two</p></li></ol>",
      '<p><span data-type="mention" class="mention" data-id="u-1" data-label="Ada" data-mention-suggestion-char="@">@Ada</span> hi<br>there</p>',
      "<p></p>",
    ];
    for (const html of editor) expect(renderMessageHtml(html)).toBe(html);
  });

  it.each([
    ["a script", "<p>hi</p><script>window.pwned = 1</script>", "<p>hi</p>"],
    ["an image with onerror", '<img src="x" onerror="window.pwned = 1"><p>t</p>', "<p>t</p>"],
    ["an event handler on an allowed tag", '<p onclick="window.pwned = 1">t</p>', "<p>t</p>"],
    ["a javascript: link", '<a href="javascript:window.pwned=1">x</a>', "<a>x</a>"],
    ["a data: link", '<a href="data:text/html,<script>1</script>">x</a>', "<a>x</a>"],
    ["an entity-obfuscated javascript: link", '<a href="jav&#x09;ascript:alert(1)">x</a>', "<a>x</a>"],
    ["svg with a script", "<svg><script>window.pwned = 1</script><circle r=1 /></svg><p>ok</p>", "<p>ok</p>"],
    ["math", "<math><mi>x</mi></math><p>y</p>", "<p>y</p>"],
    ["a form", '<form action="https://evil.test"><input name="a"><button>go</button></form>', "go"],
    ["a style element", "<style>body{display:none}</style><p>x</p>", "<p>x</p>"],
    ["a style attribute", '<p style="position:fixed;inset:0">x</p>', "<p>x</p>"],
    ["page classes", '<p class="fixed inset-0 z-50 mention">x</p>', '<p class="mention">x</p>'],
    [
      "DOM clobbering names",
      '<a id="location" name="cookie" href="https://a.test">x</a>',
      '<a href="https://a.test" rel="noopener noreferrer">x</a>',
    ],
    ["an iframe", '<iframe src="https://evil.test"></iframe><p>x</p>', "<p>x</p>"],
    [
      "mutation XSS via noscript",
      '<noscript><p title="</noscript><img src=x onerror=window.pwned=1>">',
      '<p>"&gt;</p>',
    ],
  ])("removes %s", (_name, input, expected) => {
    const html = renderMessageHtml(input);
    expect(html).toBe(expected);
    const rendered = dom(html);
    expect(rendered.querySelector("script, img, svg, iframe, form, style, [onerror], [onclick]")).toBeNull();
  });

  it("gives links a safe rel and only a _blank target", () => {
    const html = renderMessageHtml('<a href="https://a.test" target="_top" rel="opener">x</a>');
    expect(html).toBe('<a href="https://a.test" rel="noopener noreferrer">x</a>');
    expect(renderMessageHtml('<a href="mailto:a@b.test">m</a><a href="tel:+1">t</a>')).toBe(
      '<a href="mailto:a@b.test" rel="noopener noreferrer">m</a><a href="tel:+1" rel="noopener noreferrer">t</a>',
    );
    expect(renderMessageHtml('<a href="/relative">r</a>')).toBe("<a>r</a>");
  });

  it("renders a 100 KB message in one piece", () => {
    const big = `<p>${"word ".repeat(20_000)}</p>`;
    const html = renderMessageHtml(big);
    expect(html.length).toBe(big.length);
  });
});

describe("inline code", () => {
  it.each([
    ["``word``", [{ code: true, text: "word" }]],
    [
      "a ``b`` c ``d`` e",
      [
        { code: false, text: "a " },
        { code: true, text: "b" },
        { code: false, text: " c " },
        { code: true, text: "d" },
        { code: false, text: " e" },
      ],
    ],
    ["`single` ticks", [{ code: false, text: "`single` ticks" }]],
    ["```triple```", [{ code: false, text: "```triple```" }]],
    ["````", [{ code: false, text: "````" }]],
    ["``unmatched", [{ code: false, text: "``unmatched" }]],
    ["``a\nb``", [{ code: false, text: "``a\nb``" }]],
    [
      "`` `` x",
      [
        { code: true, text: " " },
        { code: false, text: " x" },
      ],
    ],
  ])("splits %j", (text, pieces) => {
    expect(splitInlineCode(text)).toEqual(pieces);
  });

  it("applies only outside existing code", () => {
    expect(renderMessageHtml("<p>use ``npm ci`` now</p>")).toBe("<p>use <code>npm ci</code> now</p>");
    expect(renderMessageHtml("<p><code>``kept``</code></p>")).toBe("<p><code>``kept``</code></p>");
    expect(renderMessageHtml("<p>`one` tick</p>")).toBe("<p>`one` tick</p>");
  });
});

describe("code before the highlighter has arrived", () => {
  it("renders plain, starts the download, and highlights on the draw after it arrives", async () => {
    const text = '<pre><code class="language-typescript">const b = 2;</code></pre>';
    expect(highlighterReady.getSnapshot()).toBe(false);
    const arrived = new Promise<void>((resolve) => highlighterReady.subscribe(resolve));
    const plain = dom(renderMessageHtml(text));
    expect(plain.querySelector("code")?.textContent).toBe("const b = 2;");
    expect(plain.querySelector(".hljs-keyword")).toBeNull();
    await arrived;
    // The plain rendering was not cached.
    expect(dom(renderMessageHtml(text)).querySelector(".hljs-keyword")?.textContent).toBe("const");
  });
});

describe("code highlighting", () => {
  beforeAll(() => loadHighlighter());

  it("highlights named and detected languages and leaves other ones alone", () => {
    const ts = dom(
      renderMessageHtml('<pre><code class="language-typescript">const a: number = 1;</code></pre>'),
    );
    expect(ts.querySelector("code")?.classList.contains("hljs")).toBe(true);
    expect(ts.querySelector(".hljs-keyword")?.textContent).toBe("const");

    const auto = dom(renderMessageHtml("<pre><code>def f(x):\n    return x</code></pre>"));
    expect(auto.querySelector(".hljs-keyword")).not.toBeNull();

    for (const other of ["language-null", "language-brainfuck"]) {
      const html = `<pre><code class="${other}">x = 1</code></pre>`;
      expect(renderMessageHtml(html)).toBe(html);
    }
  });
});

describe("code blocks named by a short name", () => {
  beforeAll(() => loadHighlighter());

  // [the name after three backticks, code, a token the grammar marks, its class]
  const cases: [string, string, string, string][] = [
    ["ts", "let a: number = 1;", "number", "hljs-built_in"],
    ["tsx", "interface Props { a: string }", "interface", "hljs-keyword"],
    ["js", "const a = 1;", "const", "hljs-keyword"],
    ["mjs", "export default 1;", "export", "hljs-keyword"],
    ["py", "def f(): pass", "def", "hljs-keyword"],
    ["sh", "echo $HOME", "echo", "hljs-built_in"],
    ["zsh", "echo $HOME", "echo", "hljs-built_in"],
    ["yml", "name: build", "name:", "hljs-attr"],
    ["yaml", "name: build", "name:", "hljs-attr"],
    ["rb", "def f; end", "def", "hljs-keyword"],
    ["rs", "fn main() {}", "fn", "hljs-keyword"],
    ["golang", "func main() {}", "func", "hljs-keyword"],
    ["kt", "fun main() {}", "fun", "hljs-keyword"],
    ["c++", "int main() { return 0; }", "int", "hljs-type"],
    ["h", "int x;", "int", "hljs-type"],
    ["html", "<p>x</p>", "p", "hljs-name"],
    ["TS", "const a = 1;", "const", "hljs-keyword"],
  ];

  it.each(cases)("```%s is highlighted with its grammar", (name, code, token, className) => {
    const block = dom(
      renderMessageHtml(`<pre><code class="language-${name}">${code.replace(/</g, "&lt;")}</code></pre>`),
    );
    const marked = [...block.querySelectorAll(`.${className}`)].map((element) => element.textContent);
    expect(marked).toContain(token);
  });

  it.each(["ts", "py", "yml", "c++"])("%s names the same grammar as its full name", (name) => {
    expect(highlightGrammarOf(name)).toBe(
      { ts: "typescript", py: "python", yml: "yaml", "c++": "cpp" }[name],
    );
  });

  it.each(["tsx2", "j", "python3", "", "constructor", "__proto__"])(
    "%j names no grammar and stays plain",
    (name) => {
      expect(highlightGrammarOf(name)).toBeUndefined();
      const html = `<pre><code class="language-${name}">x = 1</code></pre>`;
      if (name) expect(renderMessageHtml(html)).toBe(html);
    },
  );
});

describe("the render cache", () => {
  it("holds at most 200 renderings", () => {
    for (let i = 0; i < 250; i++) renderMessageHtml(`<p>message ${i}</p>`);
    expect(renderCacheSize()).toBe(200);
  });
});

// Rules of the client's import check, on fixture module sets. Run: node --test scripts/
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { checkModules, importsOf, ruleBroken } from "./check-imports.mjs";

describe("layer rules", () => {
  const cases = [
    // from, to, dynamic, broken rule (null: allowed)
    ["core/routes.tsx", "workspace/MainApp.tsx", false, /client\/core imports only client\/core/],
    ["core/session.ts", "core/url.ts", false, null],
    ["core/ui/Button.tsx", "shared/avatar.ts", false, /client\/core imports only/],
    ["shared/Avatar.tsx", "core/ui/cn.ts", false, null],
    ["shared/Avatar.tsx", "chat/normalize.ts", false, /client\/shared imports only/],
    ["workspace/MainApp.tsx", "chat/index.ts", false, null],
    [
      "workspace/MainApp.tsx",
      "chat/core.ts",
      false,
      /another area's internals; import it from "@client\/chat"/,
    ],
    ["workspace/MainApp.tsx", "chat/pane/index.ts", false, /another area's internals/],
    ["workspace/MainApp.tsx", "admin/channels/index.ts", false, /from "@client\/admin"/],
    ["workspace/MainApp.tsx", "shared/userCache.ts", false, null],
    ["chat/pane/ChatArea.tsx", "chat/types.ts", false, null],
    ["boards/BoardsScreen.tsx", "realtime/index.ts", false, null],
    ["calls/callController.ts", "realtime/socket.ts", false, /from "@client\/realtime"/],
    ["chat/pane/ChatArea.tsx", "chat/index.ts", false, /import the module itself/],
    ["chat/pane/ChatArea.tsx", "app/routes.tsx", false, /does not import the composition root/],
    ["app/routes.tsx", "accounts/index.ts", false, null],
    ["app/routes.tsx", "accounts/SignInScreen.tsx", false, /through its index/],
    ["app/routes.tsx", "accounts/SignInScreen.tsx", true, null],
    ["main.tsx", "app/start.tsx", false, null],
    ["chat/sendMessage.ts", "testing/fixtures.ts", false, /only tests may import test support/],
    ["chat/pane/ChatArea.tsx", "chat/composer/editorTesting.ts", false, /only tests/],
    ["chat/pane/ChatArea.test.tsx", "workspace/MainApp.tsx", false, null],
    ["testing/app.tsx", "app/routes.tsx", false, null],
    ["widgets/Card.tsx", "core/url.ts", false, /client\/widgets\/ is not a layer/],
    ["chat/api.ts", "helpers.ts", false, /client\/helpers.ts is not a layer/],
  ];
  for (const [from, to, dynamic, expected] of cases) {
    it(`${from} -> ${to}${dynamic ? " (lazy)" : ""}`, () => {
      const broken = ruleBroken(from, to, dynamic);
      if (expected === null) assert.equal(broken, null);
      else assert.match(broken ?? "", expected);
    });
  }
});

describe("reading imports", () => {
  it("finds static, re-export, side-effect and lazy forms, and skips comments and code", () => {
    const text = [
      'import { a, type B } from "./a";',
      "import type {",
      "  C,",
      '} from "@client/chat";',
      'export { d } from "../d";',
      'export * from "./e";',
      'import "./style.css";',
      'const lazy = () => import("@client/accounts/SignInScreen");',
      '// import("./commented")',
      'const text = "import x from \\"./not-an-import\\"";',
      'export const f = 1; const g = { from: "./nope" };',
    ].join("\n");
    assert.deepEqual(
      importsOf(text).map(({ specifier, line, dynamic }) => [specifier, line, dynamic]),
      [
        ["./a", 1, false],
        ["@client/chat", 2, false],
        ["../d", 5, false],
        ["./e", 6, false],
        ["./style.css", 7, false],
        ["@client/accounts/SignInScreen", 8, true],
      ],
    );
  });
});

describe("imports that text patterns misread", () => {
  // Each entry: [specifier, line, dynamic], or ["unreadable", line] for an import that cannot be checked.
  const cases = [
    [
      "a comment inside the braces",
      'import { a, /* } from "./fake" */ b } from "./real";',
      [["./real", 1, false]],
    ],
    [
      "a line comment inside a broken clause",
      'import {\n  a, // } from "./fake";\n  b,\n} from "./real";',
      [["./real", 1, false]],
    ],
    [
      "an import that does not start its line",
      'export const a = 1; import { b } from "./late";',
      [["./late", 1, false]],
    ],
    ["line breaks around from", 'import { a }\n  from\n  "./broken";', [["./broken", 1, false]]],
    ["a line-broken import()", 'const m = () =>\n  import(\n    "./lazy"\n  );', [["./lazy", 2, true]]],
    ["a comment before an import()'s string", 'import(/* chunk */ "./chunk");', [["./chunk", 1, true]]],
    [
      "a template literal import() without expressions",
      "const m = import(`./template`);",
      [["./template", 1, true]],
    ],
    [
      "a template literal import() with an expression",
      "const m = (name) => import(`./${name}`);",
      [["unreadable", 1]],
    ],
    ["an import() of a variable", "const m = (name) => import(name);", [["unreadable", 1]]],
    ["an import() of a concatenation", 'const m = (name) => import("./" + name);', [["unreadable", 1]]],
    [
      "re-exports of every form",
      'export * from "./all";\nexport * as ns from "./ns";\nexport type { T } from "./t";\nexport type * from "./types";\nexport { default } from "./d";',
      [
        ["./all", 1, false],
        ["./ns", 2, false],
        ["./t", 3, false],
        ["./types", 4, false],
        ["./d", 5, false],
      ],
    ],
    [
      "type-only imports, also inside types",
      'import type { A } from "./a";\nimport { type B } from "./b";\nlet c: import("./c").C;\ntype D = typeof import("./d");',
      [
        ["./a", 1, false],
        ["./b", 2, false],
        ["./c", 3, false],
        ["./d", 4, false],
      ],
    ],
    ["an import-equals declaration", 'import fs = require("./required");', [["./required", 1, false]]],
    [
      "strings, templates, regular expressions and comments that mention imports",
      [
        "const s = \"import x from './s'\";",
        'const t = `import("./t") ${"export * from \'./u\'"}`;',
        'const r = /import "\\.\\/r"/;',
        '/* import "./block" */',
        '// export * from "./line"',
        "const m = import.meta.env;",
      ].join("\n"),
      [],
    ],
    [
      "JSX text with an apostrophe before an import()",
      'const p = <p title=\'import("./attribute")\'>don\'t import "./text"</p>;\nconst q = import("./after");',
      [["./after", 2, true]],
      "module.tsx",
    ],
    [
      "an angle-bracket cast in a .ts file",
      'const n = <number>value; const m = import("./after");',
      [["./after", 1, true]],
    ],
    ["a text that does not parse", 'export const a = 1;\nimport { b from "./b";', [["unreadable", 2]]],
  ];
  for (const [name, text, expected, fileName = "module.ts"] of cases) {
    it(name, () => {
      const read = importsOf(text, fileName).map((found) =>
        found.unreadable ? ["unreadable", found.line] : [found.specifier, found.line, found.dynamic],
      );
      assert.deepEqual(read, expected);
    });
  }
});

describe("whole module sets", () => {
  const check = (entries) => checkModules(new Map(entries));

  it("names the file, the line and the import that breaks a rule", () => {
    const problems = check([
      ["core/routes.tsx", 'import { x } from "./guards";\nimport { MainApp } from "@client/workspace";'],
      ["core/guards.ts", "export const x = 1;"],
      ["workspace/index.ts", 'export { MainApp } from "./MainApp";'],
      ["workspace/MainApp.tsx", "export const MainApp = 1;"],
    ]);
    assert.deepEqual(problems, [
      'client/core/routes.tsx:2: imports "@client/workspace" (client/workspace/index.ts): client/core imports only client/core',
    ]);
  });

  it("reports a module cycle across folders and a circle of sibling folders, not a parent and its child", () => {
    const problems = check([
      // workspace <-> admin through their indexes: a module cycle across areas.
      ["workspace/index.ts", 'export { Pane } from "./Pane";'],
      ["workspace/Pane.tsx", 'import { Panel } from "@client/admin";\nexport const Pane = 1;'],
      ["admin/index.ts", 'export { Panel } from "./Panel";'],
      ["admin/Panel.tsx", 'import { Pane } from "@client/workspace";\nexport const Panel = 1;'],
      // pane -> composer and composer -> pane without a module cycle.
      ["chat/pane/Item.tsx", 'import { Editor } from "../composer/Editor";\nexport const Item = 1;'],
      ["chat/pane/Picker.tsx", "export const Picker = 1;"],
      ["chat/composer/Editor.tsx", "export const Editor = 1;"],
      ["chat/composer/Composer.tsx", 'import { Picker } from "../pane/Picker";'],
      // A parent re-exporting its child while the child reads the parent's types is fine.
      ["chat/types.ts", "export type T = 1;"],
      ["chat/index.ts", 'export { Item } from "./pane/Item";'],
      ["chat/pane/Row.tsx", 'import type { T } from "../types";'],
    ]);
    assert.equal(problems.length, 3);
    assert.match(
      problems[0],
      /^import cycle across folders: client\/admin\/Panel.tsx, client\/admin\/index.ts/,
    );
    assert.match(problems[0], /client\/workspace\/Pane.tsx:1 imports "@client\/admin"/);
    assert.match(
      problems[1],
      /^folders side by side import each other in a circle: client\/admin\/, client\/workspace\//,
    );
    assert.match(problems[2], /client\/chat\/composer\/, client\/chat\/pane\//);
    assert.match(problems[2], /client\/chat\/composer\/Composer.tsx:1 imports "..\/pane\/Picker"/);
  });

  it("reports an import that names no module, outside tests", () => {
    assert.deepEqual(check([["chat/a.ts", 'import { b } from "./b";']]), [
      'client/chat/a.ts:1: "./b" names no module',
    ]);
    assert.deepEqual(check([["chat/a.test.ts", 'import { b } from "./b";']]), []);
  });

  it("reports an import() it cannot check and a module it cannot read, outside tests", () => {
    const problems = check([
      ["chat/a.ts", "export const load = (name: string) => import(`./${name}`);"],
      ["chat/b.ts", 'import { a from "./a";'],
      ["chat/a.test.ts", "const load = (name: string) => import(name);"],
    ]);
    assert.equal(problems.length, 2);
    assert.equal(
      problems[0],
      "client/chat/a.ts:1: import() of an expression cannot be checked; name the module in a string",
    );
    assert.match(problems[1], /^client\/chat\/b.ts:1: does not parse: /);
  });

  it("holds type-only imports and re-exports to the layers", () => {
    const problems = check([
      [
        "core/a.ts",
        'import type { T } from "@client/chat";\nexport * from "../shared/x";\nexport let u: import("@client/chat/types").U;',
      ],
      ["chat/index.ts", "export type T = 1;"],
      ["chat/types.ts", "export type U = 1;"],
      ["shared/x.ts", "export const x = 1;"],
    ]);
    assert.deepEqual(problems, [
      'client/core/a.ts:1: imports "@client/chat" (client/chat/index.ts): client/core imports only client/core',
      'client/core/a.ts:2: imports "../shared/x" (client/shared/x.ts): client/core imports only client/core',
      'client/core/a.ts:3: imports "@client/chat/types" (client/chat/types.ts): client/core imports only client/core',
    ]);
  });
});

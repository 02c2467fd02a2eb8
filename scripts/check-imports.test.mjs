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
    ["workspace/MainApp.tsx", "chat/core.ts", false, /another area's internals; import it from "@client\/chat"/],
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
    assert.match(problems[0], /^import cycle across folders: client\/admin\/Panel.tsx, client\/admin\/index.ts/);
    assert.match(problems[0], /client\/workspace\/Pane.tsx:1 imports "@client\/admin"/);
    assert.match(problems[1], /^folders side by side import each other in a circle: client\/admin\/, client\/workspace\//);
    assert.match(problems[2], /client\/chat\/composer\/, client\/chat\/pane\//);
    assert.match(problems[2], /client\/chat\/composer\/Composer.tsx:1 imports "..\/pane\/Picker"/);
  });

  it("reports an import that names no module, outside tests", () => {
    assert.deepEqual(check([["chat/a.ts", 'import { b } from "./b";']]), [
      'client/chat/a.ts:1: "./b" names no module',
    ]);
    assert.deepEqual(check([["chat/a.test.ts", 'import { b } from "./b";']]), []);
  });
});

// Rules of the services' include check. Run: node --test scripts/check-includes.test.mjs
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { checkFiles, includesOf, ruleBroken } from "./check-includes.mjs";

describe("layer rules", () => {
  const cases = [
    // from, header, broken rule (null: allowed)
    ["core/billing.cpp", "chat/html_text.h", /services\/core includes only common\/, core\//],
    ["core/signup.cpp", "common/channel_store.h", null],
    ["core/session.cpp", "core/limits.h", null],
    ["core/orgs.cpp", "files/files.h", /services\/core includes only/],
    ["chat/apps.cpp", "core/billing.h", /services\/chat includes only common\/, chat\/, files\//],
    ["chat/routes.h", "files/files.h", null],
    ["chat/messages.cpp", "cpp/glib_ref.h", null],
    ["files/files.h", "chat/routes.h", /services\/files includes only common\/, files\//],
    ["files/files.cpp", "core/routes.h", /services\/files includes only/],
    ["common/http.cpp", "core/routes.h", /services\/common includes only common\//],
    ["common/listener.cpp", "common/http_parse.h", null],
    ["chat/socket.cpp", "socket.h", /names headers by their folder/],
    ["app.cpp", "chat/routes.h", null],
    ["seed/seed.cpp", "core/posts.h", null],
    ["tests/connection_test.cpp", "support.h", null],
  ];
  for (const [from, header, expected] of cases) {
    it(`${from} -> ${header}`, () => {
      const broken = ruleBroken(from, header);
      if (expected === null) assert.equal(broken, null);
      else assert.match(broken ?? "", expected);
    });
  }
});

describe("reading includes", () => {
  it("finds quoted includes with their lines and skips system headers", () => {
    const text = '#include "core/billing.h"\n\n#include <string>\n  #  include "chat/routes.h"\n// #include x\n';
    assert.deepEqual(includesOf(text), [
      { header: "core/billing.h", line: 1 },
      { header: "chat/routes.h", line: 4 },
    ]);
  });

  it("names each offending include with its file and line", () => {
    const files = new Map([
      ["chat/apps.cpp", '#include "chat/routes.h"\n#include "core/billing.h"\n'],
      ["core/billing.cpp", '#include "common/cors.h"\n'],
    ]);
    assert.deepEqual(checkFiles(files), [
      'services/chat/apps.cpp:2: includes "core/billing.h": services/chat includes only common/, chat/, files/ and cpp/',
    ]);
  });
});

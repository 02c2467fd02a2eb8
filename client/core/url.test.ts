import { describe, expect, it } from "vitest";
import { type BuildUrlOptions, buildUrl, chatUrl, coreUrl, type UrlArgument } from "./url";

const origin = "https://api.example.test";

describe("buildUrl", () => {
  const cases: Array<[string, string, UrlArgument[], string]> = [
    ["slashes around a segment do not double", origin, ["/channels/", "a b"], `${origin}/channels/a%20b`],
    ["an encoded space is not encoded again", origin, ["files", "a%20b"], `${origin}/files/a%20b`],
    ["an encoded slash becomes a path level", origin, ["files", "a%2Fb"], `${origin}/files/a/b`],
    [
      "one segment may hold several levels",
      origin,
      ["channels/42/messages"],
      `${origin}/channels/42/messages`,
    ],
    ["invalid percent-encoding is encoded as text", origin, ["100%"], `${origin}/100%25`],
    ["reserved characters are encoded", origin, ["q?x#y&z"], `${origin}/q%3Fx%23y%26z`],
    ["absent and empty segments are dropped", origin, [null, "a", undefined, "", "  ", "b"], `${origin}/a/b`],
    ["segments are trimmed", origin, ["  a  ", " /b/ "], `${origin}/a/b`],
    ["no segments keep a bare origin", origin, [], `${origin}/`],
    ["a base path keeps its own path", `${origin}/api/`, ["version"], `${origin}/api/version`],
    ["a base path without segments", `${origin}/api//`, [], `${origin}/api`],
    ["the base is trimmed", `  ${origin}  `, ["x"], `${origin}/x`],
    [
      "query keeps present values only",
      origin,
      ["items", { query: { limit: 20, before: undefined, after: null } }],
      `${origin}/items?limit=20`,
    ],
    [
      "query appends to the base's own query",
      `${origin}/list?a=1`,
      [{ query: { a: 2, b: "x y" } }],
      `${origin}/list?a=1&a=2&b=x+y`,
    ],
    ["query converts booleans to text", origin, [{ query: { unread: false } }], `${origin}/?unread=false`],
    ["hash without #", origin, ["page", { hash: "top" }], `${origin}/page#top`],
    ["hash with #", origin, ["page", { hash: "#top" }], `${origin}/page#top`],
    ["an empty hash is not set", origin, ["page", { hash: "" }], `${origin}/page`],
    ["encode off keeps pieces as given", origin, ["a%20b", { encode: false }], `${origin}/a%20b`],
    ["allowEmpty keeps empty segments", origin, ["a", "", "b", { allowEmpty: true }], `${origin}/a//b`],
  ];

  it.each(cases)("%s", (_name, base, args, expected) => {
    expect(buildUrl(base, ...args)).toBe(expected);
  });

  it("takes only a plain object in last place as options", () => {
    const date = new Date(0) as unknown as UrlArgument;
    expect(() => buildUrl(origin, "a", date)).toThrow("Path segment must be a string, got object");
    expect(() => buildUrl(origin, "a", ["b"] as unknown as UrlArgument)).toThrow(
      "Path segment must be a string, got object",
    );
  });

  const failures: Array<[string, unknown, unknown[], string]> = [
    ["a missing base", undefined, [], "Base URL must be a non-empty string"],
    ["a base that is not text", 42, [], "Base URL must be a non-empty string"],
    ["a blank base", "   ", [], "Base URL cannot be empty or whitespace"],
    ["a relative base", " /api ", [], "Invalid base URL: /api"],
    ["a number segment", origin, ["a", 7], "Path segment must be a string, got number"],
    ["a boolean segment", origin, [true], "Path segment must be a string, got boolean"],
  ];

  it.each(failures)("fails on %s", (_name, base, args, message) => {
    expect(() => buildUrl(base as string, ...(args as UrlArgument[]))).toThrow(new Error(message));
  });

  it("binds the two service origins", () => {
    const options: BuildUrlOptions = { query: { q: "x" } };
    expect(coreUrl("auth", "login")).toBe(`${__QUORVEL_BASE_API_URL__}/auth/login`);
    expect(chatUrl("channels", options)).toBe(`${__QUORVEL_CHAT_API_URL__}/channels?q=x`);
  });
});

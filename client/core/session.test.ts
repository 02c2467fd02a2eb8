import { makeToken, nowSeconds } from "@client/testing/fixtures";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  clearLocalSession,
  decodeTokenClaims,
  hasSession,
  needsWorkspaceSelection,
  readSessionToken,
  storeSessionToken,
} from "./session";

describe("session token", () => {
  const now = 1_900_000_000;
  beforeEach(() => {
    vi.useFakeTimers();
    // Half a second into the current second: expiry compares whole seconds.
    vi.setSystemTime(now * 1000 + 500);
  });
  afterEach(() => vi.useRealTimers());

  const cases: Array<[string, string, boolean]> = [
    ["exp equal to the current second", makeToken({ sub: "u", exp: now }), false],
    ["exp one second after now", makeToken({ sub: "u", exp: now + 1 }), true],
    ["exp in the past", makeToken({ sub: "u", exp: now - 60 }), false],
    ["no exp", makeToken({ sub: "u" }), true],
    ["exp that is not a number", makeToken({ sub: "u", exp: "soon" }), true],
    ["userId without sub", makeToken({ userId: "u" }), true],
    ["blank sub and no userId", makeToken({ sub: "  " }), false],
    ["blank sub with a userId", makeToken({ sub: "", userId: "u" }), true],
    ["a numeric sub", makeToken({ sub: 5 }), false],
    ["no user id at all", makeToken({ orgId: "o" }), false],
    ["one part only", "abc", false],
    ["a second part that is not Base64 JSON", "a.%%%.c", false],
    ["claims that are not an object", `x.${btoa("[1,2]")}.y`, false],
  ];

  it.each(cases)("%s", (_name, token, usable) => {
    localStorage.setItem("token", token);
    localStorage.setItem("userId", "u");
    expect(readSessionToken()).toBe(usable ? token : null);
    expect(hasSession()).toBe(usable);
    // An unusable token takes the whole session with it.
    expect(localStorage.getItem("userId")).toBe(usable ? "u" : null);
  });

  it("reads Base64url claims with UTF-8 text", () => {
    const payload = btoa(String.fromCharCode(...new TextEncoder().encode('{"sub":"ü?>","orgId":"o"}')))
      .replace(/\+/g, "-")
      .replace(/\//g, "_")
      .replace(/=+$/, "");
    expect(decodeTokenClaims(`h.${payload}.s`)).toEqual({ sub: "ü?>", orgId: "o" });
  });

  it("tells a session without a workspace", () => {
    expect(needsWorkspaceSelection()).toBe(false);
    localStorage.setItem("token", makeToken({ sub: "u", orgId: " " }));
    expect(needsWorkspaceSelection()).toBe(true);
    localStorage.setItem("token", makeToken({ sub: "u", orgId: "org-1" }));
    expect(needsWorkspaceSelection()).toBe(false);
  });
});

describe("clearLocalSession", () => {
  it("removes the session keys and keeps the theme", () => {
    storeSessionToken(makeToken({ sub: "u", exp: nowSeconds() + 60 }), "org-1");
    for (const key of ["userId", "orgSwitching", "theme"]) localStorage.setItem(key, "x");
    sessionStorage.setItem("checkoutSessionId", "c");
    sessionStorage.setItem("checkoutPlanId", "p");
    clearLocalSession();
    expect(Object.keys(localStorage)).toEqual(["theme"]);
    expect(sessionStorage.length).toBe(0);
  });

  it("stores a token without organization by removing the old one", () => {
    localStorage.setItem("orgId", "old");
    storeSessionToken("t", undefined);
    expect(localStorage.getItem("orgId")).toBeNull();
    expect(localStorage.getItem("token")).toBe("t");
  });
});

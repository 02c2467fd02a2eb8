import { fakeServices, json, signedIn } from "@client/testing/fixtures";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type NavigationTarget, setAppNavigator } from "./navigation";
import { applySessionTransition, handleSessionInvalid, onSessionEnd, signOut } from "./sessionFlow";

describe("session changes", () => {
  const navigations: NavigationTarget[] = [];
  beforeEach(() => {
    navigations.length = 0;
    setAppNavigator((target) => {
      navigations.push(target);
    });
  });
  afterEach(() => setAppNavigator(null));

  it.each([
    [{}, { to: "/login", search: { inviteToken: undefined } }],
    [{ inviteToken: "inv-1" }, { to: "/login", search: { inviteToken: "inv-1" } }],
    [
      { inviteToken: "inv-1", redirectTo: "accept_invite_signup" as const },
      { to: "/signup", search: { inviteToken: "inv-1", flow: "acceptInvite" }, replace: true },
    ],
    [
      { inviteToken: " ", redirectTo: "accept_invite_signup" as const },
      { to: "/login", search: { inviteToken: undefined } },
    ],
  ])("signOut(%j) ends the session and goes on", async (options, target) => {
    signedIn("org-1");
    fakeServices({ "POST /auth/logout": () => new Response(null, { status: 204 }) });
    const ended = vi.fn();
    const stop = onSessionEnd(ended);
    await signOut(options);
    stop();
    expect(ended).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem("token")).toBeNull();
    expect(navigations).toEqual([target]);
  });

  it("forgets the user's names met, drafts and emoji on signing out, and keeps them when the session merely ended", async () => {
    fakeServices({ "POST /auth/logout": () => new Response(null, { status: 204 }) });
    signedIn("org-1");
    const own = [
      "knownNames:user-1",
      "draft:user-1:org-1:c1",
      "draft:user-1:org-2:c9/thread/m1",
      "emoji:user-1",
    ];
    const others = ["draft:user-2:org-1:c1", "emoji:user-2"];
    for (const key of [...own, ...others]) localStorage.setItem(key, "[]");
    await handleSessionInvalid();
    for (const key of [...own, ...others]) expect(localStorage.getItem(key)).toBe("[]");
    signedIn("org-1");
    await signOut();
    for (const key of own) expect(localStorage.getItem(key)).toBeNull();
    for (const key of others) expect(localStorage.getItem(key)).toBe("[]");
  });

  it("signs out without a logout request when no token is stored", async () => {
    const services = fakeServices({});
    await signOut();
    expect(services.requests).toHaveLength(0);
  });

  it("ends a refused session without telling the service", async () => {
    signedIn("org-1");
    const services = fakeServices({});
    await handleSessionInvalid("inv-1");
    expect(services.requests).toHaveLength(0);
    expect(localStorage.getItem("token")).toBeNull();
    expect(navigations).toEqual([{ to: "/login", search: { inviteToken: "inv-1" }, replace: true }]);
  });

  it.each([
    ["org-1", { requiresPlanSelection: true }, { to: "/select-plan", replace: true }],
    ["org-1", { allowed: true }, { to: "/", search: {}, replace: true }],
    [undefined, {}, { to: "/onboarding/no-org", replace: true }],
  ])("applySessionTransition to %s routes by access", async (orgId, access, target) => {
    localStorage.setItem("orgId", "old");
    const services = fakeServices({ "GET /billing/access": () => json(200, access) });
    const token = signedIn(orgId);
    await applySessionTransition(token, orgId);
    expect(localStorage.getItem("orgId")).toBe(orgId ?? null);
    expect(navigations).toEqual([target]);
    expect(services.requests).toHaveLength(orgId ? 1 : 0);
  });
});

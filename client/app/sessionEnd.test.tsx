import { type NavigationTarget, setAppNavigator } from "@client/core/navigation";
import { coreRequest } from "@client/core/services";
import { outboxKey, sessionEndNotice, setSessionEndNotice } from "@client/core/session";
import { onSessionEnd, SESSION_END_TEXT } from "@client/core/sessionFlow";
import { renderApp } from "@client/testing/app";
import { fakeServices, json, signedIn } from "@client/testing/fixtures";
import { screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { sessionRefused, watchSessionEnd } from "./sessionEnd";

let stopWatching: () => void = () => {};
afterEach(() => {
  stopWatching();
  setSessionEndNotice(null);
});

describe("the session-invalid handler", () => {
  const navigations: NavigationTarget[] = [];
  let ended: ReturnType<typeof vi.fn<() => void>>;
  let stopEnded: () => void;
  beforeEach(() => {
    navigations.length = 0;
    setAppNavigator((target) => {
      navigations.push(target);
    });
    ended = vi.fn<() => void>();
    stopEnded = onSessionEnd(ended);
    stopWatching = watchSessionEnd(() => "inv-1");
  });
  afterEach(() => {
    stopEnded();
    setAppNavigator(null);
  });

  const refused = (body: unknown) => () => json(401, body);

  it("ends the session once for ten requests refused at once, and keeps the unsent messages", async () => {
    signedIn("org-1");
    localStorage.setItem(outboxKey("user-1", "org-1"), JSON.stringify([{ clientMessageId: "a" }]));
    fakeServices({ "GET /auth/me": refused({ error: "Session has ended" }) });
    const requests = Array.from({ length: 10 }, () => coreRequest.json("auth/me").catch((e: unknown) => e));
    expect(await Promise.all(requests)).toHaveLength(10);
    expect(ended).toHaveBeenCalledTimes(1);
    expect(navigations).toEqual([{ to: "/login", search: { inviteToken: "inv-1" }, replace: true }]);
    expect(sessionEndNotice()).toBe(SESSION_END_TEXT.ended);
    expect(localStorage.getItem("token")).toBeNull();
    expect(localStorage.getItem(outboxKey("user-1", "org-1"))).not.toBeNull();
  });

  it.each([
    ["a password changed elsewhere", { error: "Password changed" }, SESSION_END_TEXT.passwordChanged],
    ["a revoked token", { error: "Session has ended" }, SESSION_END_TEXT.ended],
    ["an answer without a body", null, SESSION_END_TEXT.ended],
  ])("says why after %s", async (_name, body, text) => {
    signedIn("org-1");
    fakeServices({
      "GET /user/orgs": () => new Response(body === null ? null : JSON.stringify(body), { status: 401 }),
    });
    await coreRequest.json("user/orgs").catch(() => {});
    expect(sessionEndNotice()).toBe(text);
  });

  it("leaves the session alone for a refused sign-in and for another session's token", async () => {
    signedIn("org-1");
    fakeServices({
      "POST /auth/login": refused({ error: "Invalid credentials" }),
      "POST /calls/k/leave": refused({ error: "Session has ended" }),
    });
    await coreRequest.json("auth/login", { method: "POST", token: null, body: {} }).catch(() => {});
    await coreRequest.json("calls/k/leave", { method: "POST", token: "ended-session" }).catch(() => {});
    expect(ended).not.toHaveBeenCalled();
    expect(navigations).toEqual([]);
    expect(localStorage.getItem("token")).not.toBeNull();
  });

  it("ends the session for the socket's 4001 of the session held, once", () => {
    const token = signedIn("org-1");
    sessionRefused("an-earlier-token", "passwordChanged");
    expect(ended).not.toHaveBeenCalled();
    sessionRefused(token, "passwordChanged");
    sessionRefused(token, "ended");
    expect(ended).toHaveBeenCalledTimes(1);
    expect(sessionEndNotice()).toBe(SESSION_END_TEXT.passwordChanged);
  });
});

describe("a refused session on the workspace screen", () => {
  it("lands on sign-in with the sentence saying why", async () => {
    signedIn("org-1");
    vi.spyOn(console, "info").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const password = refusedAll({ error: "Password changed" });
    fakeServices({ "GET /billing/access": json(200, { allowed: true }), ...password });
    const app = renderApp("/");
    stopWatching = watchSessionEnd(() => undefined);
    await app.settled("/login");
    expect(await screen.findByText(SESSION_END_TEXT.passwordChanged)).toBeTruthy();
    expect(localStorage.getItem("token")).toBeNull();
  });
});

// The workspace screen's loads, every one refused.
function refusedAll(body: unknown) {
  const answer = () => json(401, body);
  return Object.fromEntries(
    [
      "GET /user/orgs",
      "GET /orgs/org-1",
      "GET /orgs/org-1/members",
      "GET /invitations/pending",
      "GET /auth/me",
      "GET /channels",
    ].map((route) => [route, answer]),
  );
}

import {
  isQuorvelApiError,
  onUnauthorized,
  requestJson,
  requestNoContent,
  type UnauthorizedAnswer,
} from "@client/core/request";
import { serviceRequest } from "@client/core/services";
import { decodeTokenClaims, tokenOrgId, tokenUserId } from "@client/core/session";
import { sessionEndReasonOf } from "@client/core/sessionFlow";
import { buildUrl } from "@client/core/url";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { launchServices, type RunningServices } from "../../../tests/support/services";

const password = "contract-password";
let services: RunningServices | undefined;
let core = "";

interface SignInAnswer {
  token: string;
  userId: string;
  orgId?: string;
}

beforeAll(async () => {
  const binary = process.env.QUORVEL_SERVICES_BINARY;
  if (!binary) throw new Error("QUORVEL_SERVICES_BINARY is not set");
  services = await launchServices({ binary, env: { QUORVEL_DEMO_PASSWORD: password }, name: "contract" });
  core = services.coreUrl;
});

afterAll(async () => {
  await services?.close();
});

const signIn = (email: string, secret = password) =>
  requestJson<SignInAnswer>(buildUrl(core, "auth", "login"), {
    method: "POST",
    body: { email, password: secret, explicitWorkspaceSelection: true },
    fallbackError: "Login failed",
  });

async function failureOf(promise: Promise<unknown>) {
  try {
    await promise;
  } catch (error) {
    if (isQuorvelApiError(error)) return error;
    throw error;
  }
  throw new Error("the request succeeded");
}

describe("the client's request layer against quorvel-services", () => {
  it("reads sign-in answers and token claims as the session code does", async () => {
    const single = await signIn("demo2@quorvel.test");
    const claims = decodeTokenClaims(single.token);
    expect(claims && tokenUserId(claims)).toBe(single.userId);
    expect(tokenOrgId(single.token)).toBe(single.orgId);
    expect(typeof claims?.exp).toBe("number");

    const choosing = await signIn("demo1@quorvel.test");
    expect(choosing.orgId).toBeUndefined();
    expect(tokenOrgId(choosing.token)).toBeUndefined();
  });

  it("turns refusals into QuorvelApiError with the service's text", async () => {
    const wrong = await failureOf(signIn("demo2@quorvel.test", "not-the-password"));
    expect(wrong.status).toBe(401);
    expect(wrong.message).toBe("Invalid credentials");
    const unknown = await failureOf(requestJson(buildUrl(core, "no", "such", "path")));
    expect(unknown.status).toBe(404);
    expect(unknown.payload).toEqual({ error: "Not found" });
  });

  it("answers the workspace loaders with the fields the screens read", async () => {
    const { token, userId, orgId } = await signIn("demo2@quorvel.test");
    const me = await requestJson<{ user: Record<string, unknown> }>(buildUrl(core, "auth", "me"), { token });
    expect(me.user).toMatchObject({
      id: userId,
      email: "demo2@quorvel.test",
      first_name: "Sam",
      last_name: "Okafor",
    });
    const orgs = await requestJson<{ orgs: unknown[]; repairNeededOrganizations: unknown[] }>(
      buildUrl(core, "user", "orgs"),
      { token, cache: "no-store" },
    );
    expect(orgs.orgs).toEqual([{ id: orgId, name: "Quorvel Demo", role: "admin" }]);
    expect(orgs.repairNeededOrganizations).toEqual([]);
    const details = await requestJson<{ org: { name: string } }>(buildUrl(core, "orgs", orgId), { token });
    expect(details.org.name).toBe("Quorvel Demo");
    const members = await requestJson<{ members: Array<Record<string, unknown>> }>(
      buildUrl(core, "orgs", orgId, "members"),
      { token },
    );
    expect(members.members).toHaveLength(3);
    for (const member of members.members) {
      expect(Object.keys(member)).toEqual(expect.arrayContaining(["id", "email", "first_name", "last_name"]));
    }
    const user = await requestJson<{ user: Record<string, unknown> }>(buildUrl(core, "users", userId), {
      token,
    });
    expect(user.user).toMatchObject({ firstName: "Sam", lastName: "Okafor", fullName: "Sam Okafor" });
    const access = await requestJson<Record<string, unknown>>(buildUrl(core, "billing", "access"), { token });
    expect(access).toMatchObject({ allowed: true, requiresPlanSelection: false });
  });

  it("signs out with a keep-alive request, after which the token is refused", async () => {
    const { token } = await signIn("demo3@quorvel.test");
    await requestNoContent(buildUrl(core, "auth", "logout"), { method: "POST", token, keepalive: true });
    const refused = await failureOf(requestJson(buildUrl(core, "auth", "me"), { token }));
    expect(refused.status).toBe(401);
  });

  it("runs password recovery with the code from the outbox", async () => {
    const email = "demo3@quorvel.test";
    await requestJson(buildUrl(core, "auth", "forgot-password"), { method: "POST", body: { email } });
    const outbox = await requestJson<{ messages: Array<{ kind: string; data: { code?: string } }> }>(
      buildUrl(core, "dev", "outbox", { query: { to: email } }),
    );
    const code = outbox.messages.find((m) => m.kind === "password_reset")?.data.code ?? "";
    const verified = await requestJson<{ valid: boolean }>(buildUrl(core, "auth", "verify-reset-code"), {
      method: "POST",
      body: { email, code },
    });
    expect(verified.valid).toBe(true);
    await requestJson(buildUrl(core, "auth", "reset-password"), {
      method: "POST",
      body: { email, code, newPassword: "recovered-password" },
    });
    await expect(signIn(email, "recovered-password")).resolves.toMatchObject({ orgId: expect.any(String) });
  });

  it("supplies the stored session's token to a service request and reports each 401 once", async () => {
    const storage = new Map<string, string>();
    vi.stubGlobal("localStorage", { getItem: (key: string) => storage.get(key) ?? null });
    const seen: UnauthorizedAnswer[] = [];
    const removeHook = onUnauthorized((answer) => seen.push(answer));
    try {
      const service = serviceRequest(core);
      const { token, userId } = await signIn("demo1@quorvel.test");
      storage.set("token", token);
      const me = await service.json<{ user: { id: string } }>("auth/me");
      expect(me.user.id).toBe(userId);
      await service.noContent("auth/logout", { method: "POST" });
      expect((await failureOf(service.json("auth/me"))).status).toBe(401);
      expect((await failureOf(signIn("demo1@quorvel.test", "not-the-password"))).status).toBe(401);
      expect(seen).toEqual([
        { url: buildUrl(core, "auth", "me"), token, payload: { error: "Session has ended" } },
        { url: buildUrl(core, "auth", "login"), token: null, payload: { error: "Invalid credentials" } },
      ]);
    } finally {
      removeHook();
      vi.unstubAllGlobals();
    }
  });

  it("tells a session ended by a password change elsewhere from one that merely ended", async () => {
    const email = "demo2@quorvel.test";
    const here = await signIn(email);
    const elsewhere = await signIn(email);
    const change = (currentPassword: string, newPassword: string) =>
      requestJson(buildUrl(core, "auth", "change-password"), {
        method: "POST",
        token: elsewhere.token,
        body: { currentPassword, newPassword },
      });
    await change(password, "changed-elsewhere");
    try {
      const refused = await failureOf(requestJson(buildUrl(core, "auth", "me"), { token: here.token }));
      expect(refused.status).toBe(401);
      expect(sessionEndReasonOf(refused.message)).toBe("passwordChanged");
      await requestNoContent(buildUrl(core, "auth", "logout"), { method: "POST", token: elsewhere.token });
      const loggedOut = await failureOf(
        requestJson(buildUrl(core, "auth", "me"), { token: elsewhere.token }),
      );
      expect(sessionEndReasonOf(loggedOut.message)).toBe("ended");
    } finally {
      const again = await signIn(email, "changed-elsewhere");
      await requestJson(buildUrl(core, "auth", "change-password"), {
        method: "POST",
        token: again.token,
        body: { currentPassword: "changed-elsewhere", newPassword: password },
      });
    }
  });
});

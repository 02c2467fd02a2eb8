import { fakeServices, json } from "@client/testing/fixtures";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fetchOrgMembers, SWITCH_FAILED, switchOrganization } from "./organizations";
import { NETWORK_FAILURE_TEXT, QuorvelApiError } from "./request";

describe("switchOrganization", () => {
  it("posts the organization with the bearer token and yields the new session", async () => {
    const services = fakeServices({ "POST /auth/switch-org": json(200, { token: "t2", orgId: "o2" }) });
    expect(await switchOrganization("t1", "o2")).toEqual({ token: "t2", orgId: "o2" });
    const [request] = services.requests;
    expect(request.headers.get("Authorization")).toBe("Bearer t1");
    expect(request.body).toEqual({ orgId: "o2" });
  });

  it.each([
    ["a refusal with text", json(403, { error: "No access" }), "No access", 403],
    ["a refusal without text", json(500, {}), "Could not open", 500],
    ["an answer without orgId", json(200, { token: "t2" }), "Could not open", undefined],
    ["an answer without token", json(200, { orgId: "o2" }), "Could not open", undefined],
  ])("%s fails with the caller's text", async (_name, answer, message, status) => {
    fakeServices({ "POST /auth/switch-org": answer });
    const failure = await switchOrganization("t1", "o2", "Could not open").catch((e: unknown) => e);
    expect(failure).toMatchObject({ message });
    expect(failure instanceof QuorvelApiError ? failure.status : undefined).toBe(status);
  });

  it("says that a request that fails to go out could not reach the service, else its own text", async () => {
    vi.stubGlobal("fetch", vi.fn().mockRejectedValue(new TypeError("Failed to fetch")));
    await expect(switchOrganization("t1", "o2")).rejects.toThrow(NETWORK_FAILURE_TEXT);
    fakeServices({ "POST /auth/switch-org": json(500, {}) });
    await expect(switchOrganization("t1", "o2")).rejects.toThrow(SWITCH_FAILED);
  });
});

describe("fetchOrgMembers", () => {
  afterEach(() => vi.useRealTimers());

  it("yields the members, and a refusal reads its status and status text", async () => {
    fakeServices({
      "GET /orgs/o1/members": json(200, { members: [{ id: "u1" }] }),
      "GET /orgs/o2/members": new Response(JSON.stringify({ error: "hidden" }), {
        status: 403,
        statusText: "Forbidden",
      }),
    });
    expect(await fetchOrgMembers("o1")).toEqual([{ id: "u1" }]);
    await expect(fetchOrgMembers("o2")).rejects.toMatchObject({
      message: "HTTP 403: Forbidden",
      status: 403,
    });
  });

  it("aborts a member list that has not answered after 15 seconds", async () => {
    vi.useFakeTimers();
    let signal: AbortSignal | undefined;
    vi.stubGlobal(
      "fetch",
      vi.fn((_url: string, init?: RequestInit) => {
        signal = init?.signal ?? undefined;
        return new Promise((_resolve, reject) =>
          signal?.addEventListener("abort", () => reject(new DOMException("Aborted", "AbortError"))),
        );
      }),
    );
    const pending = fetchOrgMembers("o1").catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(14_999);
    expect(signal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await pending).toMatchObject({ name: "AbortError" });
  });
});

import { fakeServices, json, type Responder } from "@client/testing/fixtures";
import { describe, expect, it } from "vitest";
import { acceptInvitation } from "./invitations";

describe("acceptInvitation", () => {
  it("accepts for the session and yields the workspace's session", async () => {
    localStorage.setItem("token", "session-token");
    const services = fakeServices({ "POST /invitations/accept": json(200, { token: "t2", orgId: "o2" }) });
    await expect(acceptInvitation("inv-1")).resolves.toEqual({ token: "t2", orgId: "o2" });
    expect(services.requests[0].body).toEqual({ token: "inv-1" });
    expect(services.requests[0].headers.get("Authorization")).toBe("Bearer session-token");
  });

  it.each<[string, Responder, string, number | undefined]>([
    ["an answer without a token", () => json(200, { orgId: "o2" }), "Failed to accept invitation", undefined],
    [
      "an answer with only an error",
      () => json(200, { error: "Already joined" }),
      "Already joined",
      undefined,
    ],
    [
      "a refusal",
      () => json(410, { error: "This invitation has expired" }),
      "This invitation has expired",
      410,
    ],
    [
      "a refusal without JSON",
      () => new Response("<html>", { status: 502 }),
      "Failed to accept invitation",
      502,
    ],
    ["a refused session", () => json(401, { error: "Session expired" }), "Session expired", 401],
    [
      "a request that fails to reach the service",
      () => Promise.reject(new TypeError("Failed to fetch")),
      "Can't reach Quorvel. Check your connection and try again.",
      undefined,
    ],
  ])("fails on %s with the text shown and the status kept", async (_name, answer, message, status) => {
    fakeServices({ "POST /invitations/accept": answer });
    const failure = await acceptInvitation("inv-1").catch((e: unknown) => e);
    expect(failure).toMatchObject({ message });
    expect((failure as { status?: number }).status).toBe(status);
  });
});

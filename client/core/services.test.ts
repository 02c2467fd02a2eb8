import { fakeServices, json } from "@client/testing/fixtures";
import { afterEach, describe, expect, it } from "vitest";
import { BASE_API_URL, CDN_BASE_URL, CHAT_API_URL } from "./endpoints";
import { onUnauthorized, type UnauthorizedAnswer } from "./request";
import { cdnRequest, chatRequest, coreRequest, serviceRequest } from "./services";

const base = "https://core.example.test";
const authorizations = (requests: { headers: Headers }[]) =>
  requests.map((r) => r.headers.get("Authorization"));

describe("service requests", () => {
  afterEach(() => onUnauthorized(null));

  it("take the session's token at the moment of each call, not when they were made", async () => {
    const services = fakeServices({ "GET /auth/me": json(200, {}), "POST /auth/logout": json(200, {}) });
    const service = serviceRequest(base);
    await service.json("auth/me");
    localStorage.setItem("token", "first");
    await service.json("auth/me");
    localStorage.setItem("token", "second");
    await service.noContent("auth/logout", { method: "POST" });
    await (await service.response("auth/me")).text();
    localStorage.removeItem("token");
    await service.json("auth/me");
    expect(authorizations(services.requests)).toEqual([
      null,
      "Bearer first",
      "Bearer second",
      "Bearer second",
      null,
    ]);
  });

  it("carry a token the caller names instead, or none at all", async () => {
    const services = fakeServices({ "GET /auth/me": json(200, {}) });
    localStorage.setItem("token", "session");
    const service = serviceRequest(base);
    await service.json("auth/me", { token: "scope-token" });
    await service.json("auth/me", { token: null });
    expect(authorizations(services.requests)).toEqual(["Bearer scope-token", null]);
  });

  it("build addresses on their own service, segments encoded and the query appended", async () => {
    const services = fakeServices({ "GET /channels/c%201/messages/paginated": json(200, { messages: [] }) });
    await serviceRequest(base).json(["channels", "c 1", "messages/paginated"], {
      query: { beforeSeq: 40, limit: undefined },
    });
    expect(services.requests[0].url).toBe(`${base}/channels/c%201/messages/paginated?beforeSeq=40`);
    expect([coreRequest.url("a"), chatRequest.url("a"), cdnRequest.url("a")]).toEqual([
      `${BASE_API_URL}/a`,
      `${CHAT_API_URL}/a`,
      `${CDN_BASE_URL}/a`,
    ]);
  });

  it("pass through the one place that reports a 401, with the token they carried", async () => {
    fakeServices({ "GET /auth/me": json(401, { error: "Session expired" }) });
    localStorage.setItem("token", "stale");
    const seen: UnauthorizedAnswer[] = [];
    onUnauthorized((answer) => seen.push(answer));
    const service = serviceRequest(base);
    await expect(service.json("auth/me")).rejects.toMatchObject({ status: 401, message: "Session expired" });
    await expect(service.response("auth/me")).rejects.toMatchObject({ status: 401 });
    expect(seen).toEqual([
      { url: `${base}/auth/me`, token: "stale", payload: { error: "Session expired" } },
      { url: `${base}/auth/me`, token: "stale", payload: { error: "Session expired" } },
    ]);
  });
});

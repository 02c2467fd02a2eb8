import { fakeServices, json } from "@client/testing/fixtures";
import { describe, expect, it, vi } from "vitest";
import {
  errorText,
  isQuorvelApiError,
  QuorvelApiError,
  requestJson,
  requestNoContent,
  statusOf,
} from "./request";

const url = "https://api.example.test/things";

describe("request layer", () => {
  it("sends the bearer header and a JSON body, caller headers overwritten", async () => {
    const services = fakeServices({ "POST /things": json(200, { ok: true }) });
    const answer = await requestJson(url, {
      method: "POST",
      token: "tok",
      body: { a: 1 },
      headers: { Authorization: "Basic x", "Content-Type": "text/plain", "X-Extra": "1" },
    });
    expect(answer).toEqual({ ok: true });
    const [request] = services.requests;
    expect(request.headers.get("Authorization")).toBe("Bearer tok");
    expect(request.headers.get("Content-Type")).toBe("application/json");
    expect(request.headers.get("X-Extra")).toBe("1");
    expect(request.body).toEqual({ a: 1 });
  });

  it("sends null as JSON text, and nothing at all without a body", async () => {
    const services = fakeServices({ "PUT /things": json(200, {}), "GET /things": json(200, []) });
    await requestJson(url, { method: "PUT", body: null });
    await requestJson(url);
    const [withNull, without] = services.requests;
    expect(withNull.init?.body).toBe("null");
    expect(withNull.headers.get("Content-Type")).toBe("application/json");
    expect(without.method).toBe("GET");
    expect(without.init?.body).toBeUndefined();
    expect(without.headers.has("Content-Type")).toBe(false);
    expect(without.headers.has("Authorization")).toBe(false);
  });

  it("passes other options through", async () => {
    const services = fakeServices({ "GET /things": json(200, {}) });
    const controller = new AbortController();
    await requestJson(url, { cache: "no-store", signal: controller.signal, keepalive: true });
    expect(services.requests[0].init).toMatchObject({ cache: "no-store", keepalive: true });
    expect(services.requests[0].init?.signal).toBe(controller.signal);
  });

  it.each([
    [
      "a JSON error body",
      json(409, { error: "Name taken", code: 7 }),
      "Name taken",
      { error: "Name taken", code: 7 },
    ],
    ["an empty error field", json(400, { error: "" }), "Could not save", { error: "" }],
    [
      "an HTML error body",
      new Response("<html><body>Bad gateway</body></html>", {
        status: 502,
        headers: { "Content-Type": "text/html" },
      }),
      "Could not save",
      null,
    ],
    ["an empty error body", new Response(null, { status: 500 }), "Could not save", null],
  ])("raises QuorvelApiError from %s", async (_name, response, message, payload) => {
    fakeServices({ "POST /things": response });
    const failure = (await requestJson(url, { method: "POST", fallbackError: "Could not save" }).catch(
      (e: unknown) => e,
    )) as QuorvelApiError;
    expect(isQuorvelApiError(failure)).toBe(true);
    expect(failure).toBeInstanceOf(QuorvelApiError);
    expect(failure.name).toBe("QuorvelApiError");
    expect(failure.message).toBe(message);
    expect(failure.status).toBe(response.status);
    expect(failure.payload).toEqual(payload);
  });

  it("uses 'Request failed' without a fallback text", async () => {
    fakeServices({ "DELETE /things": new Response("nope", { status: 404 }) });
    await expect(requestNoContent(url, { method: "DELETE" })).rejects.toMatchObject({
      message: "Request failed",
      status: 404,
    });
  });

  it("raises a network failure unwrapped", async () => {
    const networkError = new TypeError("Failed to fetch");
    vi.stubGlobal("fetch", vi.fn().mockRejectedValue(networkError));
    await expect(requestJson(url)).rejects.toBe(networkError);
    await expect(requestNoContent(url)).rejects.toBe(networkError);
  });

  it("fails on a 2xx answer without JSON, but requestNoContent never reads it", async () => {
    fakeServices({ "POST /things": new Response(null, { status: 204 }) });
    await expect(requestJson(url, { method: "POST" })).rejects.not.toBeInstanceOf(QuorvelApiError);
    await expect(requestNoContent(url, { method: "POST" })).resolves.toBeUndefined();
    expect(isQuorvelApiError(new Error("x"))).toBe(false);
  });

  it("forms every error message with failureText when given, body error or not", async () => {
    fakeServices({
      "GET /things": new Response(JSON.stringify({ error: "ignored" }), { status: 503, statusText: "Busy" }),
    });
    const failure = await requestJson(url, { failureText: (r) => `HTTP ${r.status}: ${r.statusText}` }).catch(
      (e: unknown) => e,
    );
    expect(failure).toMatchObject({ message: "HTTP 503: Busy", status: 503, payload: { error: "ignored" } });
  });
});

describe("failure helpers", () => {
  it.each([
    ["a refused answer", new QuorvelApiError("x", 401, null), 401, "x"],
    ["an error with a status", Object.assign(new Error("y"), { status: 503 }), 503, "y"],
    ["a network failure", new TypeError("Failed to fetch"), undefined, "Failed to fetch"],
    ["an error without text", new Error(""), undefined, "Fallback"],
    ["a text", "Plain words", undefined, "Plain words"],
    ["nothing", undefined, undefined, "Fallback"],
  ])("%s: status and the text shown", (_name, error, status, text) => {
    expect(statusOf(error)).toBe(status);
    expect(errorText(error, "Fallback")).toBe(text);
  });
});

import { fakeServices, json } from "@client/testing/fixtures";
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  errorText,
  isQuorvelApiError,
  onUnauthorized,
  QuorvelApiError,
  requestJson,
  requestNoContent,
  requestResponse,
  statusOf,
  type UnauthorizedAnswer,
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
    ["an empty text", "", undefined, "Fallback"],
    ["a bridge's error object", { message: "Device busy" }, undefined, "Device busy"],
    ["an object whose message is no text", { message: 42 }, undefined, "Fallback"],
    ["nothing", undefined, undefined, "Fallback"],
  ])("%s: status and the text shown", (_name, error, status, text) => {
    expect(statusOf(error)).toBe(status);
    expect(errorText(error, "Fallback")).toBe(text);
    // Without a fallback, a failure that names nothing gives no text at all.
    expect(errorText(error)).toBe(text === "Fallback" ? undefined : text);
  });
});

describe("the one way out", () => {
  afterEach(() => onUnauthorized(null));

  it.each([
    ["requestJson", () => requestJson(url, { token: "tok" })],
    ["requestNoContent", () => requestNoContent(url, { method: "DELETE", token: "tok" })],
    ["requestResponse", () => requestResponse(url, { token: "tok" })],
  ])("reports each 401 of %s once, and the request still fails as before", async (_name, run) => {
    fakeServices({
      "GET /things": json(401, { error: "Session expired" }),
      "DELETE /things": json(401, { error: "Session expired" }),
    });
    const seen: UnauthorizedAnswer[] = [];
    onUnauthorized((answer) => seen.push(answer));
    await expect(run()).rejects.toMatchObject({
      name: "QuorvelApiError",
      status: 401,
      message: "Session expired",
    });
    await expect(run()).rejects.toMatchObject({ status: 401 });
    expect(seen).toEqual([
      { url, token: "tok", payload: { error: "Session expired" } },
      { url, token: "tok", payload: { error: "Session expired" } },
    ]);
  });

  it("reports nothing else: other refusals, successes and failed requests", async () => {
    const services = fakeServices({
      "GET /things": json(403, { error: "Forbidden" }),
      "POST /things": json(200, {}),
    });
    const hook = vi.fn();
    onUnauthorized(hook);
    await expect(requestJson(url, { token: "tok" })).rejects.toMatchObject({ status: 403 });
    await requestJson(url, { method: "POST", token: "tok" });
    services.fetchMock.mockRejectedValueOnce(new TypeError("Failed to fetch"));
    await expect(requestJson(url, { token: "tok" })).rejects.toBeInstanceOf(TypeError);
    expect(hook).not.toHaveBeenCalled();
  });

  it("tells a refused sign-in (no token) from a refused session, and survives a failing hook", async () => {
    fakeServices({ "POST /things": json(401, { error: "Invalid credentials" }) });
    const seen: UnauthorizedAnswer[] = [];
    onUnauthorized((answer) => {
      seen.push(answer);
      throw new Error("hook broke");
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(requestJson(url, { method: "POST", body: {} })).rejects.toMatchObject({
      message: "Invalid credentials",
      status: 401,
    });
    expect(seen).toEqual([{ url, token: null, payload: { error: "Invalid credentials" } }]);
  });

  it("removes only its own hook", async () => {
    fakeServices({ "GET /things": json(401, {}) });
    const first = vi.fn();
    const second = vi.fn();
    const removeFirst = onUnauthorized(first);
    onUnauthorized(second);
    removeFirst();
    await requestJson(url).catch(() => {});
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
  });

  it("hands a 2xx answer over unread, and forms a refusal's text from status and body", async () => {
    fakeServices({
      "GET /things": new Response("RIFF....WAVE", { status: 200 }),
      "POST /things": json(413, { detail: "too large" }),
    });
    const answer = await requestResponse(url);
    expect(await answer.text()).toBe("RIFF....WAVE");
    const failure = await requestResponse(url, {
      method: "POST",
      failureText: (response, payload) => `${response.status} ${JSON.stringify(payload)}`,
    }).catch((e: unknown) => e);
    expect(failure).toMatchObject({
      message: '413 {"detail":"too large"}',
      payload: { detail: "too large" },
    });
  });
});

import { vi } from "vitest";

/** A session token with the given claims (the client never checks its signature). */
export function makeToken(claims: Record<string, unknown>): string {
  const encode = (value: unknown) =>
    btoa(JSON.stringify(value)).replace(/=+$/, "").replace(/\+/g, "-").replace(/\//g, "_");
  return `${encode({ alg: "HS256", typ: "JWT" })}.${encode(claims)}.signature`;
}

export const nowSeconds = () => Math.floor(Date.now() / 1000);

export function signedIn(orgId?: string, userId = "user-1"): string {
  const token = makeToken({ sub: userId, exp: nowSeconds() + 3600, ...(orgId ? { orgId } : {}) });
  localStorage.setItem("token", token);
  localStorage.setItem("userId", userId);
  if (orgId) localStorage.setItem("orgId", orgId);
  return token;
}

export interface RecordedRequest {
  method: string;
  path: string;
  url: string;
  headers: Headers;
  body: unknown;
  init: RequestInit | undefined;
}

export type Responder = (request: RecordedRequest) => Response | Promise<Response>;

export const json = (status: number, body: unknown) =>
  new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });

/**
 * Answers fetch from a table keyed by "METHOD /path"; unknown requests answer 404.
 * Every request is recorded with its parsed JSON body.
 */
export function fakeServices(routes: Record<string, Responder | Response>) {
  const requests: RecordedRequest[] = [];
  const fetchMock = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = new URL(typeof input === "string" ? input : input instanceof URL ? input.href : input.url);
    const method = (init?.method ?? "GET").toUpperCase();
    const text = typeof init?.body === "string" ? init.body : undefined;
    const request: RecordedRequest = {
      method,
      path: url.pathname,
      url: url.href,
      headers: new Headers(init?.headers),
      body: text === undefined ? undefined : JSON.parse(text),
      init,
    };
    requests.push(request);
    if (init?.signal?.aborted) throw new DOMException("Aborted", "AbortError");
    const route = routes[`${method} ${url.pathname}`];
    if (!route) return json(404, { error: "Not found" });
    return route instanceof Response ? route.clone() : route(request);
  });
  vi.stubGlobal("fetch", fetchMock);
  const find = (method: string, path: string) =>
    requests.filter((r) => r.method === method && r.path === path);
  return { requests, fetchMock, find };
}

/** A promise with its resolve function, to hold an answer back. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

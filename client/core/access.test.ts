import { deferred, fakeServices, json, makeToken, signedIn } from "@client/testing/fixtures";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ACCESS_TIMEOUT_MS, checkAccess } from "./access";

const ACCESS = "GET /billing/access";

function goOffline() {
  vi.spyOn(navigator, "onLine", "get").mockReturnValue(false);
}

describe("checkAccess", () => {
  afterEach(() => vi.useRealTimers());

  it("answers without a request when there is no token", async () => {
    const services = fakeServices({});
    expect(await checkAccess({ forceRefresh: true })).toEqual({
      allowed: false,
      requiresPlanSelection: false,
    });
    expect(services.requests).toHaveLength(0);
  });

  it.each([
    [
      "a service verdict",
      () => json(200, { allowed: true, requiresPlanSelection: true, reason: "trial_over" }),
      {
        allowed: true,
        requiresPlanSelection: true,
        reason: "trial_over",
        unavailable: false,
        sessionInvalid: false,
      },
    ],
    [
      "absent fields as false",
      () => json(200, { allowed: "yes" }),
      { allowed: false, requiresPlanSelection: false, unavailable: false, sessionInvalid: false },
    ],
    [
      "401",
      () => json(401, {}),
      { allowed: false, requiresPlanSelection: false, unavailable: false, sessionInvalid: true },
    ],
    [
      "403",
      () => json(403, {}),
      { allowed: false, requiresPlanSelection: false, unavailable: false, sessionInvalid: true },
    ],
    [
      "500",
      () => json(500, {}),
      { allowed: false, requiresPlanSelection: false, unavailable: true, sessionInvalid: false },
    ],
    [
      "404",
      () => json(404, {}),
      { allowed: false, requiresPlanSelection: false, unavailable: true, sessionInvalid: false },
    ],
    [
      "an unreadable body",
      () => new Response("<html>", { status: 200 }),
      { allowed: false, requiresPlanSelection: false, unavailable: true, sessionInvalid: false },
    ],
    [
      "a network failure",
      () => Promise.reject(new TypeError("Failed to fetch")),
      { allowed: false, requiresPlanSelection: false, unavailable: true, sessionInvalid: false },
    ],
  ])("maps %s", async (_name, respond, expected) => {
    const token = signedIn("org-1");
    const services = fakeServices({ [ACCESS]: respond });
    expect(await checkAccess()).toEqual(expected);
    expect(services.requests[0].headers.get("Authorization")).toBe(`Bearer ${token}`);
  });

  it("caches per token, including an unavailable verdict, until a forced call", async () => {
    signedIn("org-1");
    let status = 503;
    const services = fakeServices({ [ACCESS]: () => json(status, { allowed: true }) });
    expect((await checkAccess()).unavailable).toBe(true);
    status = 200;
    expect((await checkAccess()).unavailable).toBe(true);
    expect(services.requests).toHaveLength(1);
    expect((await checkAccess({ forceRefresh: true })).allowed).toBe(true);
    expect(services.requests).toHaveLength(2);

    // Another token never sees the first one's verdict.
    signedIn("org-2", "user-2");
    status = 403;
    expect((await checkAccess()).sessionInvalid).toBe(true);
    expect(services.requests).toHaveLength(3);
  });

  it("shares one request between concurrent callers", async () => {
    signedIn("org-1");
    const answer = deferred<Response>();
    const services = fakeServices({ [ACCESS]: () => answer.promise });
    const first = checkAccess();
    const second = checkAccess();
    answer.resolve(json(200, { allowed: true }));
    expect(await first).toEqual(await second);
    expect(services.requests).toHaveLength(1);
  });

  it("does not share a request started for another token", async () => {
    signedIn("org-1");
    const answers = [deferred<Response>(), deferred<Response>()];
    const services = fakeServices({ [ACCESS]: () => answers[services.requests.length - 1].promise });
    const first = checkAccess();
    signedIn("org-2", "user-2");
    const second = checkAccess();
    answers[0].resolve(json(200, { allowed: true }));
    answers[1].resolve(json(200, { allowed: false }));
    expect((await first).allowed).toBe(true);
    expect((await second).allowed).toBe(false);
    expect(services.requests).toHaveLength(2);
  });

  it.each([
    ["the older request finishes last", [1, 0]],
    ["the older request finishes first", [0, 1]],
  ])("keeps the forced call's verdict when %s", async (_name, order) => {
    signedIn("org-1");
    const answers = [deferred<Response>(), deferred<Response>()];
    const services = fakeServices({ [ACCESS]: () => answers[services.requests.length - 1].promise });
    const older = checkAccess();
    const forced = checkAccess({ forceRefresh: true });
    const bodies = [{ requiresPlanSelection: true }, { allowed: true }];
    for (const index of order) {
      answers[index].resolve(json(200, bodies[index]));
      await [older, forced][index];
    }
    expect((await older).requiresPlanSelection).toBe(true);
    expect((await forced).allowed).toBe(true);
    expect(await checkAccess()).toMatchObject({ allowed: true, requiresPlanSelection: false });
    expect(services.requests).toHaveLength(2);
  });

  it("while offline answers from the cache or as unavailable, and sends nothing", async () => {
    signedIn("org-1");
    const services = fakeServices({ [ACCESS]: () => json(200, { allowed: true }) });
    goOffline();
    expect(await checkAccess({ forceRefresh: true })).toMatchObject({ unavailable: true });
    vi.restoreAllMocks();
    await checkAccess();
    goOffline();
    expect(await checkAccess({ forceRefresh: true })).toMatchObject({ allowed: true });
    expect(services.requests).toHaveLength(1);
  });

  it("gives up after the time-out", async () => {
    vi.useFakeTimers();
    signedIn("org-1");
    fakeServices({
      [ACCESS]: (request) =>
        new Promise((_resolve, reject) =>
          request.init?.signal?.addEventListener("abort", () =>
            reject(new DOMException("Aborted", "AbortError")),
          ),
        ),
    });
    const pending = checkAccess();
    await vi.advanceTimersByTimeAsync(ACCESS_TIMEOUT_MS - 1);
    let settled = false;
    void pending.then(() => {
      settled = true;
    });
    await Promise.resolve();
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await pending).toMatchObject({ unavailable: true });
  });

  it("drops the answer of a request whose session ended meanwhile", async () => {
    signedIn("org-1");
    const token = localStorage.getItem("token");
    const answer = deferred<Response>();
    const services = fakeServices({ [ACCESS]: () => answer.promise });
    const pending = checkAccess();
    localStorage.removeItem("token");
    await checkAccess();
    answer.resolve(json(200, { allowed: true }));
    await pending;
    localStorage.setItem("token", token ?? makeToken({ sub: "u" }));
    await checkAccess();
    expect(services.requests).toHaveLength(2);
  });
});

import { checkAccess, resetAccessCache } from "@client/core/access";
import { dropEarly, EARLY_ANSWER_MAX_AGE_MS } from "@client/core/earlyAnswers";
import { onUnauthorized, requestJson } from "@client/core/request";
import { chatUrl } from "@client/core/url";
import { deferred, fakeServices, json, signedIn } from "@client/testing/fixtures";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultChannelId, startEarlyLoads, startSelection } from "./earlyLoads";

const channels = [
  { id: "c-dm", name: "general", is_dm: true },
  { id: "c-random", name: "random", is_dm: false },
  { id: "c-general", name: "General", is_dm: false, org_id: "org-1" },
];

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  localStorage.clear();
  resetAccessCache();
  dropEarly();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("what the start asks for early", () => {
  it.each([
    ["the workspace's general channel, not a direct message", channels, "org-1", "c-general"],
    ["no general channel", channels.slice(0, 2), "org-1", null],
    [
      "a general channel of another workspace",
      [{ id: "x", name: "general", org_id: "org-2" }],
      "org-1",
      null,
    ],
    ["a numeric id", [{ id: 7, name: "general" }], "org-1", "7"],
  ])("default channel: %s", (_case, list, orgId, expected) => {
    expect(defaultChannelId(list, orgId)).toBe(expected);
  });

  it.each([
    ["/", "", { channelId: null }],
    ["/", "?channelId=c-5", { channelId: "c-5" }],
    ["/", "?view=home", null],
    ["/", "?inviteToken=abc", null],
    ["/", "?createOrg=1", null],
    ["/login", "", null],
  ])("selection of %s%s", (pathname, search, expected) => {
    expect(startSelection({ pathname, search })).toEqual(expected);
  });
});

describe("reads sent at start", () => {
  it("sends the channel list and the first page while the access check is still out", async () => {
    const token = signedIn("org-1");
    const access = deferred<Response>();
    const services = fakeServices({
      "GET /billing/access": () => access.promise,
      "GET /channels": json(200, { channels }),
      "GET /channels/c-general/bootstrap": json(200, { messages: [], hasMore: false }),
    });
    const preloadScreen = vi.fn();
    startEarlyLoads({ pathname: "/", search: "" }, preloadScreen);
    expect(preloadScreen).toHaveBeenCalledTimes(1);
    await vi.waitFor(() => expect(services.find("GET", "/channels/c-general/bootstrap")).toHaveLength(1));
    access.resolve(json(200, { allowed: true }));
    expect((await checkAccess()).allowed).toBe(true);
    // The screen's own reads take the answers: nothing is asked twice.
    await requestJson(chatUrl("channels"), { token });
    await requestJson(chatUrl("channels", "c-general", "bootstrap"), { token });
    expect(services.find("GET", "/channels")).toHaveLength(1);
    expect(services.find("GET", "/channels/c-general/bootstrap")).toHaveLength(1);
    expect(services.find("GET", "/billing/access")).toHaveLength(1);
  });

  it("asks for the addressed channel's page without waiting for the list", async () => {
    signedIn("org-1");
    const list = deferred<Response>();
    const services = fakeServices({
      "GET /billing/access": json(200, { allowed: true }),
      "GET /channels": () => list.promise,
      "GET /channels/c-5/bootstrap": json(200, { messages: [], hasMore: false }),
    });
    startEarlyLoads({ pathname: "/", search: "?channelId=c-5" });
    await vi.waitFor(() => expect(services.find("GET", "/channels/c-5/bootstrap")).toHaveLength(1));
    list.resolve(json(200, { channels }));
  });

  it.each([
    ["signed out", () => undefined],
    ["a session without a workspace", () => signedIn()],
  ])("sends nothing when %s", async (_case, session) => {
    session();
    const services = fakeServices({});
    const preloadScreen = vi.fn();
    startEarlyLoads({ pathname: "/", search: "" }, preloadScreen);
    await settle();
    expect(services.requests).toEqual([]);
    expect(preloadScreen).not.toHaveBeenCalled();
  });

  interface Late {
    token?: string;
    age?: number;
    status?: number;
    again?: boolean;
    drop?: boolean;
  }
  it.each<[string, Late, number]>([
    ["another token", { token: "other" }, 0],
    ["too old an answer", { age: EARLY_ANSWER_MAX_AGE_MS + 1 }, 0],
    ["a refused early answer", { status: 500 }, 0],
    ["a second read of the same address", { again: true }, 1],
    ["the session ended meanwhile", { drop: true }, 0],
    ["the same token, in time", {}, 1],
  ])("the screen asks afresh for %s", async (_case, setup, taken) => {
    const token = signedIn("org-1");
    vi.useFakeTimers({ toFake: ["Date"] });
    const services = fakeServices({
      "GET /billing/access": json(200, { allowed: true }),
      "GET /channels": json(setup.status ?? 200, { channels: [] }),
    });
    startEarlyLoads({ pathname: "/", search: "" });
    await vi.waitFor(() => expect(services.find("GET", "/channels")).toHaveLength(1));
    await settle();
    if (setup.age) vi.setSystemTime(Date.now() + setup.age);
    if (setup.drop) dropEarly();
    const readToken = setup.token ?? token;
    if (setup.again) await requestJson(chatUrl("channels"), { token: readToken }).catch(() => null);
    await requestJson(chatUrl("channels"), { token: readToken }).catch(() => null);
    const reads = setup.again ? 2 : 1;
    expect(services.find("GET", "/channels")).toHaveLength(1 + reads - taken);
  });

  it("reports a 401 once, from the screen's own read, not from the early one", async () => {
    const token = signedIn("org-1");
    const services = fakeServices({
      "GET /billing/access": json(200, { allowed: true }),
      "GET /channels": json(401, { error: "Unauthorized" }),
    });
    const heard = vi.fn();
    const stop = onUnauthorized(heard);
    startEarlyLoads({ pathname: "/", search: "" });
    await vi.waitFor(() => expect(services.find("GET", "/channels")).toHaveLength(1));
    await settle();
    expect(heard).not.toHaveBeenCalled();
    await expect(requestJson(chatUrl("channels"), { token })).rejects.toMatchObject({ status: 401 });
    expect(heard).toHaveBeenCalledTimes(1);
    expect(services.find("GET", "/channels")).toHaveLength(2);
    stop();
  });
});

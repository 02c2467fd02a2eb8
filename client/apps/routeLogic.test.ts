import { describe, expect, it } from "vitest";
import type { Installation, Subscription } from "./api";
import { type ProviderKey, providerInfo } from "./providers";
import {
  chooseRoute,
  completionFor,
  eventSummary,
  isSafeInstallUrl,
  resourceSummary,
  routeGroups,
  savedResourceIds,
  toggleAllResources,
  toggleEvent,
  toggleResource,
  toggleTrelloList,
  trelloListSummary,
} from "./routeLogic";

const sub = (
  id: string,
  routeId: string | null,
  channelId: string,
  resource: string,
  canManage = true,
): Subscription => ({
  id,
  routeId,
  channelId,
  externalResourceId: resource,
  externalResourceName: `name-${resource}`,
  events: ["push"],
  canManage,
});
const inst = (provider: Installation["provider"], subscriptions: Subscription[]): Installation => ({
  id: "i1",
  provider,
  canManage: true,
  subscriptions,
});
const channels = [{ id: "c1", name: "general" }];

describe("route groups", () => {
  it.each([
    ["github", ["r1", "legacy:c1", "legacy:c2"]],
    ["trello", ["r1", "legacy:c1:b1", "legacy:c1:b2", "legacy:c2:b1"]],
  ] as const)("groups %s subscriptions by route, legacy ones by their key", (provider, keys) => {
    const groups = routeGroups(
      inst(provider, [
        sub("s1", "r1", "c1", "a"),
        sub("s2", "r1", "c1", "b", false),
        sub("s3", null, "c1", "b1"),
        sub("s4", null, "c1", "b2"),
        sub("s5", null, "c2", "b1"),
      ]),
      channels,
    );
    expect(groups.map((g) => g.key)).toEqual(keys);
    expect(groups[0]).toMatchObject({
      resourceIds: ["a", "b"],
      canManage: false,
      channelName: "general",
      legacy: false,
    });
    expect(groups.at(-1)).toMatchObject({ legacy: true, channelName: "channel" });
  });

  it("summarises resources and events", () => {
    expect([resourceSummary([]), resourceSummary(["x"]), resourceSummary(["x", "y"])]).toEqual([
      "No resources",
      "x",
      "2 resources",
    ]);
    expect([eventSummary([]), eventSummary(["push"]), eventSummary(["a", "b", "c"])]).toEqual([
      "No events",
      "push",
      "3 events",
    ]);
  });
});

describe("selection rules", () => {
  it("never empties an event set", () => {
    expect(toggleEvent(["push"], "push")).toEqual(["push"]);
    expect(toggleEvent(["push", "issues"], "push")).toEqual(["issues"]);
  });

  it.each([
    ["google_drive", 5, 5],
    ["google_calendar", 5, 5],
    ["github", 5, 6],
  ] as const)("%s with %i chosen ticks a sixth: %i", (provider, have, after) => {
    const chosen = Array.from({ length: have }, (_, i) => `r${i}`);
    expect(toggleResource(provider, chosen, "r9")).toHaveLength(after);
  });

  it("toggles all resources, or none once all are chosen", () => {
    expect(toggleAllResources(["a"], ["a", "b"])).toEqual(["a", "b"]);
    expect(toggleAllResources(["b", "a"], ["a", "b"])).toEqual([]);
  });

  it.each([
    ["untick one of all", [], "l2", ["l1", "l3"]],
    ["tick the last missing", ["l1", "l3"], "l2", []],
    ["untick another", ["l1", "l3"], "l1", ["l3"]],
  ])("Trello lists: %s", (_name, selected, id, after) => {
    expect(toggleTrelloList(selected, ["l1", "l2", "l3"], id)).toEqual(after);
  });

  it("shows all lists for the empty set", () => {
    expect(trelloListSummary([])).toBe("All lists");
    expect(trelloListSummary(["l1"])).toBe("1 selected");
  });

  it("matches saved Drive keys back to resource ids, and Trello by board", () => {
    const resources = [{ id: "f1", sendId: "rk-f1", name: "F", detail: "Folder" }];
    expect(savedResourceIds("google_drive", ["rk-f1"], resources, null)).toEqual(["f1"]);
    expect(savedResourceIds("trello", [], [], "b1")).toEqual(["b1"]);
  });
});

describe("the route chosen after a save", () => {
  const answer = inst("github", [
    sub("s1", "old", "c1", "a"),
    sub("s2", "new", "c1", "a"),
    sub("s3", "x", "c2", "a"),
  ]);
  it.each([
    ["the edited route", "old", new Set(["old"]), "old"],
    ["a new route the server made", null, new Set(["old", "x"]), "new"],
    ["the first when nothing is new", null, new Set(["old", "new", "x"]), "old"],
    ["a replaced id for the edited route", "gone", new Set(["old", "gone"]), "new"],
  ])("%s", (_name, preferred, before, expected) => {
    expect(chooseRoute(answer, "c1", ["a"], before, preferred)).toBe(expected);
  });
  it("none when no subscription matches", () => {
    expect(chooseRoute(answer, "c9", ["a"], new Set(), null)).toBeNull();
  });
});

describe("completing a provider's return", () => {
  const store = (entries: Record<string, string>) => ({ getItem: (k: string) => entries[k] ?? null });
  const base = "quorvel://localhost/?view=apps";
  it.each([
    [
      "GitHub with its state",
      `${base}&installation_id=77&setup_action=install&state=S1`,
      { "quorvel.github.installState": "S1" },
      { provider: "github", body: { state: "S1", installationId: "77" } },
    ],
    [
      "GitHub without a stored state sends the callback's, for the service to check",
      `${base}&installation_id=77&state=S1`,
      {},
      { provider: "github", body: { state: "S1", installationId: "77" } },
    ],
    [
      "GitHub with another state than the stored one",
      `${base}&installation_id=77&state=FOREIGN`,
      { "quorvel.github.installState": "S1" },
      { provider: "github", body: null },
    ],
    [
      "GitHub with an unknown setup action",
      `${base}&installation_id=77&setup_action=request&state=S1`,
      { "quorvel.github.installState": "S1" },
      { provider: "github", body: null },
    ],
    [
      "Google Drive",
      `${base}&code=C&state=S2&scope=x`,
      { "quorvel.googleDrive.installState": "S2" },
      { provider: "google_drive", body: { state: "S2", code: "C" } },
    ],
    [
      "Railway",
      `${base}&code=C&state=S3`,
      { "quorvel.railway.installState": "S3" },
      { provider: "railway", body: { state: "S3", code: "C" } },
    ],
    [
      "Trello",
      `${base}&trelloState=S4#token=T`,
      { "quorvel.trello.installState": "S4" },
      { provider: "trello", body: { state: "S4", token: "T" } },
    ],
    [
      "Trello with a foreign state",
      `${base}&trelloState=X#token=T`,
      { "quorvel.trello.installState": "S4" },
      { provider: "trello", body: null },
    ],
  ])("%s", (_name, href, stored, expected) => {
    expect(completionFor(href, store(stored))).toMatchObject(expected);
  });

  it.each([
    ["a code without a stored state", `${base}&code=C&state=S2`, {}],
    ["a code with a foreign state", `${base}&code=C&state=X`, { "quorvel.vercel.installState": "S2" }],
    ["no parameters", base, {}],
  ])("ignores %s", (_name, href, stored) => {
    expect(completionFor(href, store(stored))).toBeNull();
  });

  it.each([
    [
      "Trello's denial",
      "&trelloState=S#error=access_denied",
      "trello",
      "Trello was not connected: access was denied.",
    ],
    [
      "Vercel's denial",
      "&error=access_denied&state=S",
      "vercel",
      "Vercel was not connected: access was denied.",
    ],
    [
      "Google Calendar's other refusal",
      "&error=invalid_scope&error_description=x&state=S",
      "google_calendar",
      "Google Calendar was not connected: invalid scope.",
    ],
  ])("says in a sentence which app %s left unconnected", (_name, params, provider, text) => {
    const key = providerInfo(provider as ProviderKey).installStateKey;
    expect(completionFor(`${base}${params}`, store({ [key]: "S" }))).toEqual({
      provider,
      body: null,
      error: text,
      cleanUrl: "/?view=apps",
    });
  });

  it("ignores a refusal carrying a state this window did not store", () => {
    expect(
      completionFor(`${base}&error=access_denied&state=X`, store({ "quorvel.vercel.installState": "S" })),
    ).toBeNull();
  });

  it("cleans the address of the callback's parameters and Trello's fragment", () => {
    expect(completionFor(`${base}&installation_id=1&setup_action=install&state=S`, store({}))?.cleanUrl).toBe(
      "/?view=apps",
    );
    const trello = completionFor(
      `${base}&trelloState=S#error=access_denied`,
      store({ "quorvel.trello.installState": "S" }),
    );
    expect(trello).toMatchObject({
      body: null,
      error: "Trello was not connected: access was denied.",
      cleanUrl: "/?view=apps",
    });
  });
});

describe("where a connection may send the window", () => {
  it.each([
    ["https://github.com/apps/quorvel/installations/new", true],
    ["http://127.0.0.1:8788/apps/stand-in/github/authorize?state=s", true],
    ["http://localhost:8788/x", true],
    ["http://evil.example/authorize", false],
    ["javascript:alert(1)", false],
    ["quorvel://localhost/?view=apps", false],
    ["not a url", false],
  ])("%s: %s", (url, safe) => {
    expect(isSafeInstallUrl(url)).toBe(safe);
  });
});

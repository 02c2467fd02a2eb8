import type { Channel, MessagingCore } from "@client/chat";
import { QuorvelApiError } from "@client/core/request";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { WorkspaceDataController, type WorkspaceHost } from "./WorkspaceDataController";

function token(orgId: string | null, sub = "me"): string {
  const claims = { sub, exp: Math.floor(Date.now() / 1000) + 3600, ...(orgId ? { orgId } : {}) };
  return `h.${btoa(JSON.stringify(claims)).replace(/=+$/, "")}.s`;
}

function channel(id: string, name: string, fields: Partial<Channel> = {}): Channel {
  return {
    id,
    name,
    description: null,
    isPublic: true,
    isDm: false,
    orgId: "",
    createdAt: "2026-01-01T00:00:00Z",
    unreadCount: 0,
    lastReadAt: null,
    ...fields,
  };
}

type Handler = (...args: never[]) => void;

/** A stand-in for the chat side: the API answers what each test says, the socket records calls. */
function fakeCore() {
  const handlers = new Map<string, Handler>();
  const on = (name: string) => (h: Handler) => {
    handlers.set(name, h);
    return () => handlers.delete(name);
  };
  const storeListeners = new Set<() => void>();
  let storeSnapshot = {
    channelId: null as string | null,
    errorStatus: null as number | null,
    messages: new Map(),
    messageOrder: [] as string[],
  };
  const reconnect: Array<() => unknown> = [];
  const core = {
    api: {
      listChannels: vi.fn(),
      queryPresence: vi.fn().mockResolvedValue({ users: [] }),
      createDirectMessage: vi.fn(),
    },
    socket: {
      connect: vi.fn(),
      disconnect: vi.fn(),
      joinChannel: vi.fn(),
      markChannelAsRead: vi.fn(),
      onUnreadUpdate: on("unread"),
      onMessage: on("message"),
      onChannelDeleted: on("channelDeleted"),
      onChannelMembershipAdded: on("membershipAdded"),
      onPresenceBatch: on("presence"),
      onWorkspaceAccessRevoked: on("revoked"),
    },
    store: {
      bootstrap: vi.fn(async (channelId: string) => {
        storeSnapshot = { ...storeSnapshot, channelId };
      }),
      clear: vi.fn(),
      resetAll: vi.fn(),
      catchUpMessages: vi.fn().mockResolvedValue(0),
      subscribe: (l: () => void) => {
        storeListeners.add(l);
        return () => storeListeners.delete(l);
      },
      getSnapshot: () => storeSnapshot,
    },
    listeners: {
      addReconnectListener: (l: () => unknown) => {
        reconnect.push(l);
        return () => {};
      },
      addMembershipListener: () => () => {},
      boardResync: { notify: vi.fn() },
    },
    handlers: {},
  };
  return {
    core: core as unknown as MessagingCore,
    raw: core,
    emit: (name: string, ...args: unknown[]) =>
      (handlers.get(name) as ((...a: unknown[]) => void) | undefined)?.(...args),
    storeMessages: (channelId: string, seqs: number[]) => {
      const messages = new Map(
        seqs.map((seq) => [String(seq), { id: String(seq), messageSeq: seq, timestamp: seq }]),
      );
      storeSnapshot = { ...storeSnapshot, channelId, messages, messageOrder: seqs.map(String) };
      for (const l of storeListeners) l();
    },
    storeError: (channelId: string, status: number) => {
      storeSnapshot = { ...storeSnapshot, channelId, errorStatus: status };
      for (const l of storeListeners) l();
    },
  };
}

function fakeHost(): WorkspaceHost & { search: Record<string, string | null> } {
  const host = {
    search: {} as Record<string, string | null>,
    setSearch: vi.fn((patch: Record<string, string | null>) => Object.assign(host.search, patch)),
    closeThread: vi.fn(),
    resetScreenState: vi.fn(),
    applySessionTransition: vi.fn(async () => {}),
    handleSessionInvalid: vi.fn(async () => {}),
    primeNotificationPermission: vi.fn(),
    resetBoards: vi.fn(),
    splashLook: () => ({ bgColor: "#09090b", isDark: true }),
    showSwitchSplash: vi.fn(),
    hideSwitchSplash: vi.fn(),
  };
  return host;
}

type Route = (url: URL, init?: RequestInit) => Response | Promise<Response>;
function serveCore(routes: Record<string, Route>) {
  const fetchMock = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = new URL(String(input));
    const route = routes[`${init?.method ?? "GET"} ${url.pathname}`];
    return route ? route(url, init) : new Response(JSON.stringify({ error: "not found" }), { status: 404 });
  });
  vi.stubGlobal("fetch", fetchMock);
  return fetchMock;
}
const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });

const ORGS = {
  orgs: [
    { id: "org-a", name: "Acme", role: "owner" },
    { id: "org-b", name: "Beta", role: "member" },
  ],
};
function standardCore(extra: Record<string, Route> = {}) {
  return serveCore({
    "GET /user/orgs": () => json(ORGS),
    "GET /orgs/org-a": () => json({ org: { name: "Acme Inc" } }),
    "GET /orgs/org-a/members": () =>
      json({ members: [{ id: "u2", email: "b@x.test", first_name: "B", last_name: "" }] }),
    "GET /invitations/pending": () => json({ invitations: [] }),
    "GET /auth/me": () => json({ user: { id: "me", email: "me@x.test", first_name: "Me", last_name: "" } }),
    ...extra,
  });
}

async function settle(times = 20): Promise<void> {
  for (let i = 0; i < times; i++) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
}

describe("WorkspaceDataController", () => {
  let sleeps: number[];
  const timing = () => ({
    random: () => 0,
    sleep: async (ms: number) => {
      sleeps.push(ms);
    },
    now: () => 1_000_000,
  });
  beforeEach(() => {
    sleeps = [];
    localStorage.clear();
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "info").mockImplementation(() => {});
  });
  afterEach(() => vi.unstubAllGlobals());

  function setup(selection = { channelId: null as string | null, view: null as string | null }) {
    const chat = fakeCore();
    const host = fakeHost();
    const controller = new WorkspaceDataController(chat.core, host, timing());
    return { chat, host, controller, start: () => controller.start(token("org-a"), "me", selection) };
  }

  it("loads the workspace, opens general and keeps orgId in step", async () => {
    standardCore();
    const { chat, host, controller, start } = setup();
    chat.raw.api.listChannels.mockResolvedValue({
      channels: [
        channel("c2", "random", { createdAt: "2026-02-01T00:00:00Z" }),
        channel("c1", "General"),
        channel("a", "Assistant"),
        channel("d", "DM-x", { isDm: true }),
      ],
    });
    start();
    await settle();
    const snap = controller.getSnapshot();
    expect(snap.channels.map((c) => c.id)).toEqual(["c1", "a", "d", "c2"]);
    expect(snap.regularChannels.map((c) => c.name)).toEqual(["General", "random"]);
    expect(snap.dmChannels.map((c) => c.id)).toEqual(["d"]);
    expect(snap.channels.every((c) => c.orgId === "org-a")).toBe(true);
    expect(snap.currentOrgName).toBe("Acme");
    expect(snap.orgMembers).toEqual([expect.objectContaining({ id: "u2", presence: "unknown" })]);
    expect(host.search.channelId).toBe("c1");
    expect(chat.raw.store.bootstrap).toHaveBeenCalledWith("c1", expect.any(String), "me");
    expect(chat.raw.socket.joinChannel).toHaveBeenCalledWith("c1");
    expect(chat.raw.socket.connect).toHaveBeenCalled();
    expect(localStorage.getItem("orgId")).toBe("org-a");
  });

  it("does not pick general while a workspace view is shown", async () => {
    standardCore();
    const { chat, host, start } = setup({ channelId: null, view: "activity" });
    chat.raw.api.listChannels.mockResolvedValue({ channels: [channel("c1", "general")] });
    start();
    await settle();
    expect(host.search.channelId).toBeUndefined();
    expect(chat.raw.store.bootstrap).not.toHaveBeenCalled();
  });

  it("retries transient failures after 500, 1000 and 2000 ms and gives up at once on others", async () => {
    standardCore();
    const { chat, controller, start } = setup();
    const unavailable = new QuorvelApiError("down", 503, null);
    chat.raw.api.listChannels
      .mockRejectedValueOnce(unavailable)
      .mockRejectedValueOnce(unavailable)
      .mockResolvedValueOnce({ channels: [channel("c1", "general")] });
    start();
    await settle(60);
    expect(sleeps).toEqual([500, 1000]);
    expect(controller.getSnapshot().hasLoadedChannels).toBe(true);
    expect(controller.getSnapshot().channelLoadError).toBeNull();

    sleeps = [];
    chat.raw.api.listChannels.mockRejectedValue(new QuorvelApiError("bad", 400, null));
    controller.retryWorkspaceLoad();
    await settle(60);
    expect(sleeps).toEqual([]);
    expect(controller.getSnapshot().channelLoadError).toBe("We could not load this workspace right now.");

    sleeps = [];
    chat.raw.api.listChannels.mockRejectedValue(new TypeError("Failed to fetch"));
    controller.retryWorkspaceLoad();
    await settle(80);
    expect(sleeps).toEqual([500, 1000, 2000]);
  });

  it("drops answers that arrive after the scope changed", async () => {
    standardCore();
    const { chat, controller, start } = setup();
    let answer!: (value: unknown) => void;
    chat.raw.api.listChannels.mockReturnValueOnce(new Promise((r) => (answer = r)));
    start();
    await settle();
    controller.forgetSession();
    answer({ channels: [channel("old", "general")] });
    await settle();
    expect(controller.getSnapshot().channels).toEqual([]);
  });

  it("ends the session on 401", async () => {
    standardCore({ "GET /user/orgs": () => json({ error: "Session invalidated" }, 401) });
    const { chat, host, start } = setup();
    chat.raw.api.listChannels.mockResolvedValue({ channels: [] });
    start();
    await settle();
    expect(host.handleSessionInvalid).toHaveBeenCalled();
    expect(chat.raw.store.resetAll).toHaveBeenCalled();
  });

  it("leaves a channel the store reports gone and clears a stale selection", async () => {
    standardCore();
    const { chat, host, controller, start } = setup({ channelId: "elsewhere", view: null });
    chat.raw.api.listChannels.mockResolvedValue({
      channels: [channel("c1", "general"), channel("c2", "random")],
    });
    start();
    await settle();
    expect(host.search.channelId).toBe("c1");
    expect(chat.raw.store.clear).toHaveBeenCalled();

    controller.setSelection({ channelId: "c2", view: null });
    await settle();
    expect(chat.raw.store.bootstrap).toHaveBeenLastCalledWith("c2", expect.any(String), "me");
    const loadsBefore = chat.raw.api.listChannels.mock.calls.length;
    chat.storeError("c2", 410);
    await settle();
    expect(host.search.channelId).toBe("c1");
    expect(host.closeThread).toHaveBeenCalled();
    expect(chat.raw.api.listChannels.mock.calls.length).toBe(loadsBefore + 1);
  });

  it("clears everything when the active workspace is not among the user's", async () => {
    standardCore({ "GET /user/orgs": () => json({ orgs: [{ id: "org-b", name: "Beta", role: "member" }] }) });
    const { chat, controller, start } = setup();
    chat.raw.api.listChannels.mockResolvedValue({ channels: [channel("c1", "general")] });
    localStorage.setItem("orgId", "org-a");
    start();
    await settle();
    const snap = controller.getSnapshot();
    expect(snap.isActiveOrgAccessible).toBe(false);
    expect(snap.channels).toEqual([]);
    expect(snap.currentOrgName).toBe("Quorvel");
    expect(chat.raw.socket.disconnect).toHaveBeenCalled();
    expect(localStorage.getItem("orgId")).toBeNull();
  });

  it("switches workspace behind the splash, and cleans up when the switch fails", async () => {
    const next = token("org-b");
    const fetchMock = standardCore({ "POST /auth/switch-org": () => json({ token: next, orgId: "org-b" }) });
    const { chat, host, controller, start } = setup();
    chat.raw.api.listChannels.mockResolvedValue({ channels: [channel("c1", "general")] });
    start();
    await settle();
    let seenDuring: string | null = null;
    (host.applySessionTransition as ReturnType<typeof vi.fn>).mockImplementation(async () => {
      seenDuring = localStorage.getItem("orgSwitching");
    });
    expect(await controller.handleOrgSwitch("org-b")).toBe(true);
    expect(JSON.parse(seenDuring ?? "{}")).toEqual({ orgName: "Beta", bgColor: "#09090b", isDark: true });
    expect(host.showSwitchSplash).toHaveBeenCalled();
    expect(host.hideSwitchSplash).toHaveBeenCalled();
    expect(localStorage.getItem("orgSwitching")).toBeNull();
    expect(host.applySessionTransition).toHaveBeenCalledWith(next, "org-b");
    expect(chat.raw.store.resetAll).toHaveBeenCalled();
    expect(host.setSearch).toHaveBeenCalledWith({
      channelId: null,
      view: null,
      boardId: null,
      createOrg: null,
    });
    const body = JSON.parse(
      String(fetchMock.mock.calls.find((c) => String(c[0]).endsWith("/auth/switch-org"))?.[1]?.body),
    );
    expect(body).toEqual({ orgId: "org-b" });

    standardCore({ "POST /auth/switch-org": () => json({ error: "No access" }, 403) });
    expect(await controller.handleOrgSwitch("org-a")).toBe(false);
    expect(localStorage.getItem("orgSwitching")).toBeNull();
    expect(console.error).toHaveBeenCalledWith("[MainApp] Failed to switch org:", "No access");
  });

  it("follows a revoked workspace to its replacement and ignores other workspaces", async () => {
    standardCore();
    const { chat, host, start } = setup();
    chat.raw.api.listChannels.mockResolvedValue({ channels: [] });
    start();
    await settle();
    chat.emit("revoked", "org-zzz", "other-token", "org-b");
    await settle();
    expect(host.applySessionTransition).not.toHaveBeenCalled();
    const replacement = token("org-b");
    chat.emit("revoked", "org-a", replacement, "org-b");
    await settle();
    expect(host.applySessionTransition).toHaveBeenCalledWith(replacement, "org-b");
  });

  it("keeps unread counts from realtime events and marks the open channel read", async () => {
    standardCore();
    const { chat, controller, start } = setup();
    chat.raw.api.listChannels.mockResolvedValue({
      channels: [channel("c1", "general", { unreadCount: 2, lastMessageSeq: 10 }), channel("c2", "random")],
    });
    start();
    await settle();
    expect(controller.getSnapshot().channels[0].unreadCount).toBe(0);
    expect(chat.raw.socket.markChannelAsRead).toHaveBeenCalledWith("c1", {
      timestamp: 1_000_000,
      lastReadSeq: 10,
    });
    chat.emit("unread", "c2", 4, 12);
    expect(controller.getSnapshot().channels[1].unreadCount).toBe(4);
    chat.emit("unread", "c1", 3, 9);
    expect(controller.getSnapshot().channels[0].unreadCount).toBe(0);
  });

  it("marks messages read that reach the open timeline after the join", async () => {
    standardCore();
    const { chat, start } = setup();
    chat.raw.api.listChannels.mockResolvedValue({
      channels: [channel("c1", "general", { lastReadSeq: 5 })],
    });
    start();
    await settle();
    chat.storeMessages("c1", [4, 5]);
    expect(chat.raw.socket.markChannelAsRead).not.toHaveBeenCalled();
    chat.storeMessages("c1", [4, 5, 6, 7]);
    chat.storeMessages("c1", [4, 5, 6, 7]);
    expect(chat.raw.socket.markChannelAsRead).toHaveBeenCalledTimes(1);
    expect(chat.raw.socket.markChannelAsRead).toHaveBeenCalledWith("c1", {
      timestamp: 1_000_000,
      lastReadSeq: 7,
    });
  });
});

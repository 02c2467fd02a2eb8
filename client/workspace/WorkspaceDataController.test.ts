// The controller over the real messaging core (API, timeline store, socket client and
// dispatcher): the services are answered by fakeServices, the socket is a FakeSocket.
import { WorkspaceCache } from "@client/cache";
import { pageKey, workspaceKey } from "@client/cache/database";
import { CACHE_VERSION } from "@client/cache/policy";
import { ManualCacheTiming, MemoryCacheDatabase } from "@client/cache/testing";
import { createChatApi } from "@client/chat/api";
import { createMessagingCore } from "@client/chat/messaging";
import type { PageAttention } from "@client/core/attention";
import { ValueStore } from "@client/core/store";
import { FakeSocket, fakeEnvironment } from "@client/realtime/testing";
import { type Channel, type MessageRecord, toMessage } from "@client/shared/records";
import {
  deferred,
  fakeServices,
  json,
  makeToken,
  nowSeconds,
  type RecordedRequest,
  type Responder,
} from "@client/testing/fixtures";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  WorkspaceDataController,
  type WorkspaceHost,
  type WorkspaceSelection,
} from "./WorkspaceDataController";

const token = (orgId: string | null, sub = "me") =>
  makeToken({ sub, exp: nowSeconds() + 3600, ...(orgId ? { orgId } : {}) });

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

const rec = (id: number): MessageRecord => ({ id, text: `m${id}`, user_id: "u2", timestamp: 1_000 + id });

/** The routes that open a channel: its first page (with these messages), pins and bookmarks. */
function openable(id: string, messages: MessageRecord[] = []): Record<string, Response> {
  const latestSeq = messages.reduce((top, m) => Math.max(top, Number(m.id)), 0);
  return {
    [`GET /channels/${id}/bootstrap`]: json(200, { messages, hasMore: false, latestSeq }),
    [`GET /channels/${id}/pins`]: json(200, { pins: [] }),
    [`GET /channels/${id}/bookmarks`]: json(200, { messageIds: [] }),
  };
}

/** A client channel record as the chat service sends it (snake_case fields). */
const wireChannel = (c: Channel) =>
  Object.fromEntries(
    Object.entries(c).map(([key, value]) => [key.replace(/[A-Z]/g, (l) => `_${l.toLowerCase()}`), value]),
  );

const channels = (...list: Channel[]) => json(200, { channels: list.map(wireChannel) });

const ORGS = {
  orgs: [
    { id: "org-a", name: "Acme", role: "owner" },
    { id: "org-b", name: "Beta", role: "member" },
  ],
};

const workspaceRoutes: Record<string, Responder | Response> = {
  "GET /user/orgs": json(200, ORGS),
  "GET /orgs/org-a": json(200, { org: { name: "Acme Inc" } }),
  "GET /orgs/org-a/members": json(200, {
    members: [{ id: "u2", email: "b@x.test", first_name: "B", last_name: "" }],
  }),
  "GET /invitations/pending": json(200, { invitations: [] }),
  "GET /auth/me": json(200, { user: { id: "me", email: "me@x.test", first_name: "Me", last_name: "" } }),
  "POST /presence/query": json(200, { users: [] }),
  "GET /channels": channels(),
};

function fakeHost() {
  const host = {
    search: {} as Record<string, string | null>,
    setSearch: vi.fn((patch: Record<string, string | null>) => Object.assign(host.search, patch)),
    closeThread: vi.fn(),
    resetScreenState: vi.fn(),
    applySessionTransition: vi.fn(async (_token: string, _orgId: string | null) => {}),
    handleSessionInvalid: vi.fn(async () => {}),
    primeNotificationPermission: vi.fn(),
    resetBoards: vi.fn(),
    splashLook: () => ({ bgColor: "#09090b", isDark: true }),
    showSwitchSplash: vi.fn(),
    hideSwitchSplash: vi.fn(),
  } satisfies WorkspaceHost & { search: Record<string, string | null> };
  return host;
}

/** Lets every answer that is ready land: answers and their bodies take several turns each. */
async function settle(turns = 10): Promise<void> {
  for (let turn = 0; turn < turns; turn++) {
    for (let i = 0; i < 20; i++) await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
  }
}

describe("WorkspaceDataController", () => {
  let sleeps: number[];
  let clock: number;
  let disposers: Array<() => void>;
  const timing = () => ({
    random: () => 0,
    sleep: async (ms: number) => {
      sleeps.push(ms);
    },
    now: () => clock,
  });
  beforeEach(() => {
    sleeps = [];
    clock = 1_000_000;
    disposers = [];
    localStorage.clear();
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "info").mockImplementation(() => {});
  });
  afterEach(() => {
    for (const dispose of disposers) dispose();
  });

  function setup(
    routes: Record<string, Responder | Response>,
    selection: WorkspaceSelection = { channelId: null, view: null },
    cache?: WorkspaceCache,
  ) {
    const services = fakeServices({ ...workspaceRoutes, ...routes });
    const sockets: FakeSocket[] = [];
    const core = createMessagingCore({
      api: createChatApi("http://chat.test"),
      chatWsUrl: "ws://chat.test/ws",
      socket: {
        createSocket: (url) => {
          const socket = new FakeSocket(url);
          sockets.push(socket);
          return socket;
        },
        environment: fakeEnvironment(),
        logger: () => {},
        random: () => 0,
      },
    });
    const host = fakeHost();
    const attention = new ValueStore<PageAttention>({ focused: true, visible: true });
    const controller = new WorkspaceDataController(core, host, timing(), attention, cache);
    disposers.push(() => {
      controller.dispose();
      core.dispose();
    });
    const socket = () => sockets.at(-1) as FakeSocket;
    return {
      services,
      core,
      host,
      attention,
      controller,
      sockets,
      socket,
      count: (method: string, path: string) => services.find(method, path).length,
      /** The socket opens and the service accepts its authentication. */
      authenticate: () => {
        socket().open();
        socket().receive({ type: "authenticated" });
      },
      start: () => controller.start(token("org-a"), "me", selection),
    };
  }

  it("loads the workspace, opens general and keeps orgId in step", async () => {
    const t = setup({
      "GET /channels": channels(
        channel("c2", "random", { createdAt: "2026-02-01T00:00:00Z" }),
        channel("c1", "General"),
        channel("a", "Assistant"),
        channel("d", "DM-x", { isDm: true }),
      ),
      ...openable("c1"),
    });
    t.start();
    await settle();
    const snap = t.controller.getSnapshot();
    expect(snap.channels.map((c) => c.id)).toEqual(["c1", "a", "d", "c2"]);
    expect(snap.regularChannels.map((c) => c.name)).toEqual(["General", "random"]);
    expect(snap.dmChannels.map((c) => c.id)).toEqual(["d"]);
    expect(snap.channels.every((c) => c.orgId === "org-a")).toBe(true);
    expect(snap.currentOrgName).toBe("Acme");
    expect(snap.orgMembers).toEqual([expect.objectContaining({ id: "u2", presence: "unknown" })]);
    expect(t.host.search.channelId).toBe("c1");
    expect(t.core.store.getSnapshot().channelId).toBe("c1");
    expect(t.count("GET", "/channels/c1/bootstrap")).toBe(1);
    expect(t.sockets).toHaveLength(1);
    t.authenticate();
    expect(t.socket().sentOfType("join")).toEqual([expect.objectContaining({ channelId: "c1" })]);
    expect(localStorage.getItem("orgId")).toBe("org-a");
  });

  it("does not pick general while a workspace view is shown", async () => {
    const t = setup(
      { "GET /channels": channels(channel("c1", "general")) },
      { channelId: null, view: "activity" },
    );
    t.start();
    await settle();
    expect(t.controller.getSnapshot().hasLoadedChannels).toBe(true);
    expect(t.host.search.channelId).toBeUndefined();
    expect(t.count("GET", "/channels/c1/bootstrap")).toBe(0);
  });

  it("retries transient failures after 500, 1000 and 2000 ms and gives up at once on others", async () => {
    const answers: Array<() => Response> = [
      () => json(503, { error: "down" }),
      () => json(503, { error: "down" }),
      () => json(200, { channels: [wireChannel(channel("c1", "general"))] }),
    ];
    let next: () => Response = () => json(400, { error: "bad" });
    const t = setup({ "GET /channels": () => (answers.shift() ?? next)(), ...openable("c1") });
    t.start();
    await settle(30);
    expect(sleeps).toEqual([500, 1000]);
    expect(console.warn).toHaveBeenCalledWith(
      "[MainApp] Failed to load channels; retrying.",
      expect.objectContaining({ attempt: 1, nextAttempt: 2, delayMs: 500 }),
    );
    expect(t.controller.getSnapshot().hasLoadedChannels).toBe(true);
    expect(t.controller.getSnapshot().channelLoadError).toBeNull();

    sleeps = [];
    t.controller.retryWorkspaceLoad();
    await settle(30);
    expect(sleeps).toEqual([]);
    expect(t.controller.getSnapshot().channelLoadError).toBe("We could not load this workspace right now.");

    sleeps = [];
    next = () => {
      throw new TypeError("Failed to fetch");
    };
    t.controller.retryWorkspaceLoad();
    await settle(40);
    expect(sleeps).toEqual([500, 1000, 2000]);
  });

  it("drops answers that arrive after the scope changed", async () => {
    const held = deferred<Response>();
    const t = setup({ "GET /channels": () => held.promise, ...openable("old") });
    t.start();
    await settle();
    t.controller.forgetSession();
    held.resolve(json(200, { channels: [wireChannel(channel("old", "general"))] }));
    await settle();
    expect(t.controller.getSnapshot().channels).toEqual([]);
    expect(t.count("GET", "/channels/old/bootstrap")).toBe(0);
  });

  it("ends the session on 401", async () => {
    const t = setup({ "GET /user/orgs": json(401, { error: "Session invalidated" }), ...openable("c1") });
    t.start();
    await settle();
    expect(t.host.handleSessionInvalid).toHaveBeenCalled();
    expect(t.core.store.getSnapshot()).toMatchObject({ channelId: null, currentUserId: null });
    expect(t.core.realtime.socket.state).toBe("closed");
    expect(t.controller.getSnapshot().token).toBeNull();
  });

  it("leaves a channel the store reports gone and clears a stale selection", async () => {
    const t = setup(
      {
        "GET /channels": channels(channel("c1", "general"), channel("c2", "random")),
        ...openable("c1"),
        // "elsewhere" is another workspace's channel: its page fetched ahead is not shown.
        "GET /channels/elsewhere/bootstrap": json(403, { error: "No access" }),
        "GET /channels/c2/bootstrap": json(410, { error: "Channel deleted" }),
      },
      { channelId: "elsewhere", view: null },
    );
    t.start();
    await settle();
    expect(t.host.search.channelId).toBe("c1");
    expect(t.core.store.getSnapshot().channelId).toBe("c1");
    expect(console.warn).toHaveBeenCalledWith(
      "[MainApp] Selected channel is not part of the active workspace, clearing stale selection:",
      "elsewher",
    );

    t.controller.setSelection({ channelId: "c2", view: null });
    const loadsBefore = t.count("GET", "/channels");
    await settle();
    expect(t.count("GET", "/channels/c2/bootstrap")).toBe(1);
    expect(t.host.search.channelId).toBe("c1");
    expect(t.host.closeThread).toHaveBeenCalled();
    expect(t.count("GET", "/channels")).toBe(loadsBefore + 1);
  });

  it("clears everything when the active workspace is not among the user's", async () => {
    const t = setup({
      "GET /user/orgs": json(200, { orgs: [{ id: "org-b", name: "Beta", role: "member" }] }),
      "GET /channels": channels(channel("c1", "general")),
      ...openable("c1"),
    });
    localStorage.setItem("orgId", "org-a");
    t.start();
    await settle();
    const snap = t.controller.getSnapshot();
    expect(snap.isActiveOrgAccessible).toBe(false);
    expect(snap.channels).toEqual([]);
    expect(snap.currentOrgName).toBe("Quorvel");
    expect(t.core.realtime.socket.state).toBe("closed");
    expect(localStorage.getItem("orgId")).toBeNull();
  });

  it("started while the services cannot be reached, shows the channel once they answer", async () => {
    const state = { down: true };
    const unreachable =
      (answer: Responder | Response): Responder =>
      (request) => {
        if (state.down) throw new TypeError("Failed to fetch");
        return typeof answer === "function" ? answer(request) : answer.clone();
      };
    const routes: Record<string, Responder | Response> = {
      ...workspaceRoutes,
      "GET /channels": channels(channel("c1", "general")),
      ...openable("c1", [rec(1)]),
    };
    const t = setup(
      Object.fromEntries(Object.entries(routes).map(([key, answer]) => [key, unreachable(answer)])),
      {
        channelId: "c1",
        view: null,
      },
    );
    localStorage.setItem("orgId", "org-a");
    t.start();
    await settle(60);
    let snap = t.controller.getSnapshot();
    expect(snap.channelLoadError).toBe("We could not load this workspace right now.");
    // An unreachable workspace list says nothing about the workspaces the user is in.
    expect(snap.isActiveOrgAccessible).toBe(true);
    expect(localStorage.getItem("orgId")).toBe("org-a");
    expect(t.core.realtime.socket.state).not.toBe("closed");

    state.down = false;
    t.authenticate();
    await settle(30);
    snap = t.controller.getSnapshot();
    expect(snap.channelLoadError).toBeNull();
    expect(snap.channels.map((c) => c.id)).toEqual(["c1"]);
    expect(snap.currentOrgName).toBe("Acme");
    expect(snap.currentUser?.email).toBe("me@x.test");
    expect(snap.orgMembers.map((m) => m.id)).toEqual(["u2"]);
    const timeline = t.core.store.getSnapshot();
    expect([timeline.channelId, timeline.error, timeline.messageOrder]).toEqual(["c1", null, ["1"]]);
  });

  it("switches workspace behind the splash, and cleans up when the switch fails", async () => {
    const next = token("org-b");
    let switchAnswer = json(200, { token: next, orgId: "org-b" });
    const t = setup({
      "POST /auth/switch-org": () => switchAnswer,
      "GET /channels": channels(channel("c1", "general")),
      ...openable("c1"),
    });
    t.start();
    await settle();
    let seenDuring: string | null = null;
    t.host.applySessionTransition.mockImplementation(async () => {
      seenDuring = localStorage.getItem("orgSwitching");
    });
    expect(await t.controller.handleOrgSwitch("org-b")).toBe(true);
    expect(JSON.parse(seenDuring ?? "{}")).toEqual({ orgName: "Beta", bgColor: "#09090b", isDark: true });
    expect(t.host.showSwitchSplash).toHaveBeenCalled();
    expect(t.host.hideSwitchSplash).toHaveBeenCalled();
    expect(localStorage.getItem("orgSwitching")).toBeNull();
    expect(t.host.applySessionTransition).toHaveBeenCalledWith(next, "org-b");
    expect(t.core.store.getSnapshot().channelId).toBeNull();
    expect(t.host.setSearch).toHaveBeenCalledWith({
      channelId: null,
      view: null,
      boardId: null,
      createOrg: null,
    });
    expect(t.services.find("POST", "/auth/switch-org")[0].body).toEqual({ orgId: "org-b" });

    switchAnswer = json(403, { error: "No access" });
    expect(await t.controller.handleOrgSwitch("org-a")).toBe(false);
    expect(localStorage.getItem("orgSwitching")).toBeNull();
    expect(console.error).toHaveBeenCalledWith("[MainApp] Failed to switch org:", "No access");
  });

  it("follows a revoked workspace to its replacement and ignores other workspaces", async () => {
    const t = setup({});
    t.start();
    await settle();
    t.authenticate();
    t.socket().receive({
      type: "workspace-access-revoked",
      orgId: "org-zzz",
      replacementToken: "other-token",
      replacementOrgId: "org-b",
    });
    await settle();
    expect(t.host.applySessionTransition).not.toHaveBeenCalled();
    const replacement = token("org-b");
    t.socket().receive({
      type: "workspace-access-revoked",
      orgId: "org-a",
      replacementToken: replacement,
      replacementOrgId: "org-b",
    });
    await settle();
    expect(t.host.applySessionTransition).toHaveBeenCalledWith(replacement, "org-b");
  });

  it("follows membership changes of the active workspace and new names heard live", async () => {
    const dm = channel("d1", "DM-b@x.test", {
      isDm: true,
      dmOtherUserEmail: "B@x.test",
      dmOtherUserName: "B",
    });
    const t = setup({ "GET /channels": channels(channel("c1", "general"), dm) });
    t.start();
    await settle();
    t.authenticate();
    const revision = t.controller.getSnapshot().membersRevision;
    const loads = t.count("GET", "/orgs/org-a/members");
    t.socket().receive({ type: "workspace-membership-changed", orgId: "org-b", role: "member" });
    await settle();
    expect(t.count("GET", "/orgs/org-a/members")).toBe(loads);
    expect(t.controller.getSnapshot().membersRevision).toBe(revision);
    t.socket().receive({ type: "workspace-membership-changed", orgId: "org-a", role: "admin" });
    await settle();
    expect(t.count("GET", "/orgs/org-a/members")).toBe(loads + 1);
    expect(t.controller.getSnapshot().membersRevision).toBe(revision + 1);

    const renamed = (id: string, email: string, first: string, last: string) =>
      t.socket().receive({
        type: "user-profile-updated",
        orgId: "org-a",
        user: { id, email, first_name: first, last_name: last },
      });
    renamed("u2", "b@x.test", "Bea", "Bright");
    renamed("me", "me@x.test", "Maya", "Me");
    await settle();
    const snapshot = t.controller.getSnapshot();
    expect(snapshot.orgMembers.map((m) => [m.id, m.firstName, m.lastName])).toEqual([
      ["u2", "Bea", "Bright"],
    ]);
    expect(snapshot.membersRevision).toBe(revision + 2);
    expect(snapshot.dmChannels.map((c) => c.dmOtherUserName)).toEqual(["Bea Bright"]);
    expect(snapshot.currentUser).toMatchObject({ firstName: "Maya", lastName: "Me" });
    // Someone the screen shows nothing of changes nothing.
    renamed("u-far", "far@x.test", "Far", "Away");
    await settle();
    expect(t.controller.getSnapshot()).toBe(snapshot);
    expect(t.count("GET", "/orgs/org-a/members")).toBe(loads + 1);
  });

  it("keeps unread counts from realtime events and marks the open channel read", async () => {
    const t = setup({
      "GET /channels": channels(
        channel("c1", "general", { unreadCount: 2, lastMessageSeq: 10 }),
        channel("c2", "random"),
      ),
      ...openable("c1"),
    });
    t.start();
    await settle();
    expect(t.controller.getSnapshot().channels[0].unreadCount).toBe(0);
    t.authenticate();
    expect(t.socket().sentOfType("mark-read")).toEqual([
      { type: "mark-read", channelId: "c1", timestamp: 1_000_000, lastReadSeq: 10 },
    ]);
    t.socket().receive({ type: "unread-count-update", channelId: "c2", unreadCount: 4, lastMessageSeq: 12 });
    expect(t.controller.getSnapshot().channels[1].unreadCount).toBe(4);
    t.socket().receive({ type: "unread-count-update", channelId: "c1", unreadCount: 3, lastMessageSeq: 9 });
    expect(t.controller.getSnapshot().channels[0].unreadCount).toBe(0);
  });

  it("marks messages read that reach the open timeline after the join", async () => {
    const t = setup({
      "GET /channels": channels(channel("c1", "general", { lastReadSeq: 5 })),
      ...openable("c1", [rec(4), rec(5)]),
      "GET /channels/c1/messages/paginated": json(200, { messages: [rec(6), rec(7)] }),
    });
    t.start();
    await vi.waitFor(() => expect(t.core.store.getSnapshot().messageOrder).toEqual(["4", "5"]));
    t.authenticate();
    expect(t.socket().sentOfType("mark-read")).toEqual([]);
    t.socket().receive({ type: "joined", channelId: "c1" });
    await settle();
    expect(t.core.store.getSnapshot().messageOrder).toEqual(["4", "5", "6", "7"]);
    expect(t.socket().sentOfType("mark-read")).toEqual([
      { type: "mark-read", channelId: "c1", timestamp: 1_000_000, lastReadSeq: 7 },
    ]);
  });

  it("reads the open channel only while its timeline is shown in a focused, visible window", async () => {
    const t = setup(
      {
        "GET /channels": channels(
          channel("c1", "general", { lastReadSeq: 5, lastMessageSeq: 5 }),
          channel("c2", "random"),
        ),
        ...openable("c1", [rec(4), rec(5)]),
        "GET /channels/c1/messages/paginated": json(200, { messages: [] }),
      },
      { channelId: "c1", view: null },
    );
    t.start();
    await vi.waitFor(() => expect(t.core.store.getSnapshot().messageOrder).toEqual(["4", "5"]));
    t.authenticate();
    t.socket().receive({ type: "joined", channelId: "c1" });
    await settle();
    const general = () => t.controller.getSnapshot().channels.find((c) => c.id === "c1");
    const receipts = () =>
      t
        .socket()
        .sentOfType("mark-read")
        .map((frame) => frame.lastReadSeq);
    const post = (id: number) => t.socket().receive({ type: "message", channelId: "c1", message: rec(id) });

    // Another application has the focus: the message is shown but not read.
    t.attention.set({ focused: false, visible: true });
    post(6);
    expect(t.core.store.getSnapshot().messageOrder).toEqual(["4", "5", "6"]);
    expect(general()?.unreadCount).toBe(1);
    expect(receipts()).toEqual([]);
    // Back in the window: read up to what the timeline shows.
    t.attention.set({ focused: true, visible: true });
    expect(general()?.unreadCount).toBe(0);
    expect(receipts()).toEqual([6]);

    // A minimised (hidden) window reads nothing either.
    t.attention.set({ focused: true, visible: false });
    post(7);
    expect(general()?.unreadCount).toBe(1);
    t.attention.set({ focused: true, visible: true });
    expect(receipts()).toEqual([6, 7]);

    // Home is shown: the channel the sidebar last had open counts what comes.
    t.controller.setSelection({ channelId: null, view: "home" });
    post(8);
    post(9);
    expect(general()?.unreadCount).toBe(2);
    t.attention.set({ focused: false, visible: true });
    t.attention.set({ focused: true, visible: true });
    expect(receipts()).toEqual([6, 7]);
  });

  describe("start-up requests", () => {
    const names = (requests: RecordedRequest[]) => requests.map((r) => `${r.method} ${r.path}`);

    it("fetches the addressed channel's first page beside the workspace loads, each thing once", async () => {
      const list = deferred<Response>();
      const t = setup(
        {
          "GET /channels": () => list.promise,
          ...openable("c1", [rec(4), rec(5)]),
          "GET /channels/c1/messages/paginated": json(200, { messages: [] }),
        },
        { channelId: "c1", view: null },
      );
      t.start();
      await settle();
      // The channel list has not answered, and the first page is already asked for.
      expect(names(t.services.requests).sort()).toEqual(
        [
          "GET /channels",
          "GET /channels/c1/bootstrap",
          "GET /orgs/org-a/members",
          "GET /orgs/org-a",
          "GET /user/orgs",
          "GET /invitations/pending",
          "GET /auth/me",
          "POST /presence/query",
        ].sort(),
      );
      expect(t.core.store.getSnapshot().channelId).toBeNull();

      list.resolve(json(200, { channels: [wireChannel(channel("c1", "general"))] }));
      await settle();
      expect(t.core.store.getSnapshot().messageOrder).toEqual(["4", "5"]);
      // The first authentication is no reconnect, and the join's confirmation catches up once.
      t.authenticate();
      t.socket().receive({ type: "joined", channelId: "c1" });
      await settle();
      expect(t.count("GET", "/channels")).toBe(1);
      expect(t.count("GET", "/channels/c1/bootstrap")).toBe(1);
      expect(t.count("GET", "/channels/c1/messages/paginated")).toBe(1);
      expect(t.services.find("GET", "/channels/c1/messages/paginated")[0].url).toContain("afterSeq=5");
      expect(console.info).not.toHaveBeenCalledWith(
        "[MainApp] WebSocket reconnected, refreshing channel metadata",
      );
    });

    it("counts a first authentication long after the start-up as a reconnect", async () => {
      const t = setup({
        "GET /channels": channels(channel("c1", "general")),
        ...openable("c1", [rec(4)]),
        "GET /channels/c1/messages/paginated": json(200, { messages: [] }),
      });
      t.start();
      await settle();
      clock += 60_000;
      t.authenticate();
      await settle();
      expect(console.info).toHaveBeenCalledWith(
        "[MainApp] WebSocket reconnected, refreshing channel metadata",
      );
      expect(t.count("GET", "/channels")).toBe(2);
    });

    it("reloads the channel list and catches up after a real reconnect", async () => {
      vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
      const t = setup({
        "GET /channels": channels(channel("c1", "general")),
        ...openable("c1", [rec(4)]),
        "GET /channels/c1/messages/paginated": json(200, { messages: [] }),
      });
      t.start();
      await vi.advanceTimersByTimeAsync(0);
      t.authenticate();
      expect(t.count("GET", "/channels")).toBe(1);

      t.socket().closeFromServer(1006);
      await vi.advanceTimersByTimeAsync(1000);
      expect(t.sockets).toHaveLength(2);
      t.authenticate();
      await vi.advanceTimersByTimeAsync(0);
      expect(console.info).toHaveBeenCalledWith(
        "[MainApp] WebSocket reconnected, refreshing channel metadata",
      );
      expect(t.count("GET", "/channels")).toBe(2);
      expect(t.socket().sentOfType("join")).toEqual([expect.objectContaining({ channelId: "c1" })]);
      // One catch-up of what is new, and one re-read of the loaded messages (edits, deletions).
      const pages = t.services.find("GET", "/channels/c1/messages/paginated");
      expect(pages.map((page) => new URL(page.url).searchParams.has("afterSeq")).sort()).toEqual([
        false,
        true,
      ]);
    });

    it("opens a channel of the address that the list does not confirm only once confirmed", async () => {
      const t = setup(
        {
          "GET /channels": channels(channel("c1", "general")),
          ...openable("c1"),
          "GET /channels/gone/bootstrap": json(404, { error: "Channel not found" }),
        },
        { channelId: "gone", view: null },
      );
      t.start();
      await settle();
      // Its page was asked for ahead, but the store never showed it nor reported its failure.
      expect(t.count("GET", "/channels/gone/bootstrap")).toBe(1);
      expect(t.core.store.getSnapshot()).toMatchObject({ channelId: "c1", error: null });
      expect(t.count("GET", "/channels/c1/bootstrap")).toBe(1);
      expect(t.count("GET", "/channels")).toBe(1);
    });
  });

  describe("the local cache", () => {
    const owner = { userId: "me", orgId: "org-a" };
    const kept = (id: number) => toMessage({ ...rec(id), message_seq: id }, "me");
    function cached() {
      const db = new MemoryCacheDatabase();
      db.put(workspaceKey(owner), {
        version: CACHE_VERSION,
        kind: "workspace",
        ...owner,
        orgName: "Acme Inc",
        channels: [
          channel("c1", "general", { orgId: "org-a" }),
          channel("c2", "random", { orgId: "org-a", unreadCount: 4 }),
        ],
        recent: ["c2", "c1"],
        sizes: {},
        people: [],
      });
      db.put(pageKey(owner, "c2"), {
        version: CACHE_VERSION,
        kind: "page",
        ...owner,
        channelId: "c2",
        messages: [kept(1), kept(2)],
        hasMoreMessages: false,
        syncedSeq: 2,
      });
      const cacheTiming = new ManualCacheTiming();
      return { db, cacheTiming, cache: new WorkspaceCache(db, cacheTiming) };
    }

    it("shows the cached list and the last channel's page before the services answer, then their answers", async () => {
      const { cache } = cached();
      const list = deferred<Response>();
      const page = deferred<Response>();
      const t = setup(
        {
          "GET /channels": () => list.promise,
          // The workspace's name is the cache's until the services give it.
          "GET /user/orgs": () => new Promise<Response>(() => {}),
          "GET /orgs/org-a": () => new Promise<Response>(() => {}),
          ...openable("c2"),
          "GET /channels/c2/bootstrap": () => page.promise,
        },
        { channelId: null, view: null },
        cache,
      );
      t.start();
      await settle();
      const shown = t.controller.getSnapshot();
      expect(shown).toMatchObject({
        channelsRestored: true,
        hasLoadedChannels: true,
        currentOrgName: "Acme Inc",
      });
      expect(shown.channels.map((c) => c.id)).toEqual(["c1", "c2"]);
      expect(t.host.search.channelId).toBe("c2");
      expect(t.core.store.getSnapshot()).toMatchObject({ channelId: "c2", loading: false, restored: true });
      expect(t.core.store.getSnapshot().messageOrder).toEqual(["1", "2"]);
      expect(t.count("GET", "/channels/c2/bootstrap")).toBe(1);

      // The services say message 1 is gone and random was read elsewhere.
      page.resolve(json(200, { messages: [{ ...rec(2), message_seq: 2 }], hasMore: false, latestSeq: 2 }));
      list.resolve(channels(channel("c1", "general"), channel("c2", "random")));
      await settle();
      expect(t.core.store.getSnapshot()).toMatchObject({ restored: false, messageOrder: ["2"] });
      expect(t.controller.getSnapshot()).toMatchObject({ channelsRestored: false, channelLoadError: null });
      expect(t.controller.getSnapshot().channels.find((c) => c.id === "c2")?.unreadCount).toBe(0);
    });

    it("keeps the cached workspace readable while the services cannot be reached", async () => {
      const { cache } = cached();
      const t = setup(
        {
          "GET /channels": () => Promise.reject(new TypeError("Failed to fetch")),
          "GET /channels/c2/bootstrap": () => Promise.reject(new TypeError("Failed to fetch")),
        },
        { channelId: null, view: null },
        cache,
      );
      t.start();
      await settle(30);
      expect(t.controller.getSnapshot()).toMatchObject({ channelsRestored: true, channelLoadError: null });
      expect(t.core.store.getSnapshot()).toMatchObject({ channelId: "c2", error: null, restored: true });
      expect(t.core.store.getSnapshot().messageOrder).toEqual(["1", "2"]);
    });

    it("a list that answered first stands, and a lost workspace's cache goes at once", async () => {
      const { db, cache } = cached();
      const t = setup(
        { "GET /channels": channels(channel("c1", "general")), ...openable("c1") },
        { channelId: null, view: null },
        cache,
      );
      t.start();
      await settle();
      expect(t.controller.getSnapshot().channels.map((c) => c.id)).toEqual(["c1"]);
      expect(t.controller.getSnapshot().channelsRestored).toBe(false);
      expect(db.records.size).toBeGreaterThan(0);
      t.authenticate();
      t.socket().receive({ type: "workspace-access-revoked", orgId: "org-a" });
      await settle();
      expect(db.records.size).toBe(0);
    });

    it("writes what the session shows once it settles, the channel opened while it was read included", async () => {
      const db = new MemoryCacheDatabase();
      const slowRead = deferred<void>();
      db.readsWaitFor = slowRead.promise;
      const cacheTiming = new ManualCacheTiming();
      const t = setup(
        { "GET /channels": channels(channel("c1", "general")), ...openable("c1", [rec(5)]) },
        { channelId: null, view: null },
        new WorkspaceCache(db, cacheTiming),
      );
      t.start();
      await settle();
      expect(t.core.store.getSnapshot().channelId).toBe("c1");
      slowRead.resolve();
      await settle();
      await cacheTiming.advance(10_000);
      const record = db.value(workspaceKey(owner)) as { recent: string[]; channels: Channel[] };
      expect(record.recent).toEqual(["c1"]);
      expect(record.channels.map((c) => c.id)).toEqual(["c1"]);
      const page = db.value(pageKey(owner, "c1")) as { messages: Array<{ id: string }> };
      expect(page.messages.map((m) => m.id)).toEqual(["5"]);
    });
  });
});

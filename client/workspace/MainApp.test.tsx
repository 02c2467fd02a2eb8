import { renderApp } from "@client/testing/app";
import { fakeServices, json, signedIn } from "@client/testing/fixtures";
import { screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

// The page's realtime connection never opens here; everything else is the real chat core.
vi.mock("@client/chat/core", async () => {
  const { createMessagingCore } = await import("@client/chat/messaging");
  const messaging = createMessagingCore({
    chatApiUrl: "http://chat.test",
    chatWsUrl: "ws://chat.test/ws",
    socket: {
      createSocket: () => ({
        readyState: 0,
        onopen: null,
        onmessage: null,
        onclose: null,
        onerror: null,
        send: () => {},
        close: () => {},
      }),
      logger: () => {},
    },
  });
  return {
    messaging,
    chatApi: messaging.api,
    channelStore: messaging.store,
    chatSocket: messaging.socket,
    realtimeListeners: messaging.listeners,
    // Every add…Listener the real module spreads out of the listeners.
    ...messaging.listeners,
    setBoardEventHandler: () => {},
    setNotificationHandler: () => {},
  };
});

// A channel as the chat service lists it.
const channel = (id: string, name: string, extra: Record<string, unknown> = {}) => ({
  id,
  name,
  description: null,
  is_public: true,
  is_dm: false,
  org_id: "org-1",
  created_at: "2026-01-01T00:00:00Z",
  unread_count: 0,
  last_read_at: null,
  ...extra,
});

const openable = (id: string) => ({
  [`GET /channels/${id}/bootstrap`]: json(200, { messages: [], hasMore: false, latestSeq: 0, oldestSeq: 0 }),
  [`GET /channels/${id}/pins`]: json(200, { pins: [] }),
  [`GET /channels/${id}/bookmarks`]: json(200, { messageIds: [] }),
});

function workspace(overrides: Record<string, Response> = {}) {
  return fakeServices({
    "GET /billing/access": json(200, { allowed: true }),
    "GET /user/orgs": json(200, { orgs: [{ id: "org-1", name: "Acme", role: "owner" }] }),
    "GET /orgs/org-1": json(200, { org: { name: "Acme" } }),
    "GET /orgs/org-1/members": json(200, { members: [] }),
    "GET /invitations/pending": json(200, { invitations: [] }),
    "GET /auth/me": json(200, {
      user: { id: "user-1", email: "me@x.test", first_name: "Me", last_name: "" },
    }),
    "GET /channels": json(200, {
      channels: [
        channel("c-gen", "general"),
        channel("c-ai", "assistant"),
        channel("c-rand", "random", { unread_count: 2 }),
      ],
    }),
    ...openable("c-gen"),
    ...openable("c-rand"),
    "POST /presence/query": json(200, { users: [] }),
    ...overrides,
  });
}

describe("MainApp", () => {
  beforeEach(() => {
    signedIn("org-1");
    vi.spyOn(console, "info").mockImplementation(() => {});
    vi.spyOn(console, "debug").mockImplementation(() => {});
  });

  it("shows the view the address holds and replaces the entry when the view changes", async () => {
    workspace();
    const app = renderApp("/?view=activity");
    expect(await screen.findByRole("heading", { name: "Activity", level: 1 })).toBeTruthy();
    const sidebar = await screen.findByRole("navigation", { name: "Workspace" });
    // A view is shown, so general is not chosen.
    await within(sidebar).findByRole("button", { name: /general/ });
    expect(app.location().search).toEqual({ view: "activity" });

    const entries = app.history.length;
    await app.user.click(within(sidebar).getByRole("button", { name: "Home" }));
    await waitFor(() => expect(app.location().search).toEqual({ view: "home" }));
    expect(app.history.length).toBe(entries);

    await app.user.click(within(sidebar).getByRole("button", { name: /random/ }));
    await waitFor(() => expect(app.location().search).toEqual({ channelId: "c-rand" }));
    expect(app.history.length).toBe(entries);
  });

  it("opens general by default and never lists the assistant channel", async () => {
    workspace();
    const app = renderApp("/");
    await waitFor(() => expect(app.location().search).toEqual({ channelId: "c-gen" }));
    const channels = await screen.findByRole("region", { name: "Channels" });
    expect(within(channels).queryByText("assistant")).toBeNull();
    expect(within(channels).getByTitle("2 unread")).toBeTruthy();
  });

  it("offers a retry when the channel list cannot be loaded", async () => {
    workspace({ "GET /channels": json(400, { error: "bad" }) });
    vi.spyOn(console, "error").mockImplementation(() => {});
    renderApp("/");
    expect(await screen.findByText("Workspace failed to load")).toBeTruthy();
    expect(screen.getByText("We could not load this workspace right now.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Try Again" })).toBeTruthy();
  });
});

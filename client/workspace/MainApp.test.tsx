import { renderApp } from "@client/testing/app";
import { fakeServices, json, signedIn } from "@client/testing/fixtures";
import { act, screen, waitFor, within } from "@testing-library/react";
import type { Editor } from "@tiptap/core";
import { createElement } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ChannelPaneProps } from "./ChannelPane";

// Counts the renders of the channel pane: the screen renders it whenever it renders itself.
const paneRenders = vi.hoisted(() => ({ count: 0 }));
vi.mock("./ChannelPane", async (importOriginal) => {
  const real = await importOriginal<typeof import("./ChannelPane")>();
  return {
    ...real,
    ChannelPane: (props: ChannelPaneProps) => {
      paneRenders.count++;
      return createElement(real.ChannelPane, props);
    },
  };
});

// The session's realtime connection never opens here; everything else is the real runtime.
vi.mock("@client/app/session", async (importOriginal) => {
  const real = await importOriginal<typeof import("@client/app/session")>();
  const runtime = real.createSessionRuntime({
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
  return { ...real, sessionRuntime: () => runtime };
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
  [`GET /channels/${id}/calls/active`]: json(200, { call: null }),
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

/** The editor of the channel composer, once it shows. */
async function composerEditor(): Promise<Editor> {
  const form = await screen.findByRole("form", { name: "Message composer" });
  return waitFor(() => {
    const editor = (form.querySelector(".ProseMirror") as (HTMLElement & { editor?: Editor }) | null)?.editor;
    if (!editor) throw new Error("the composer's editor has not arrived");
    return editor;
  });
}

/** Types at the end of the editor one character at a time, as keystrokes would. */
function typeInto(editor: Editor, text: string): void {
  for (const char of text) act(() => void editor.chain().focus("end").insertContent(char).run());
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

  it("offers a user without any workspace the ways in: invitations first, repairs, or a new one", async () => {
    const services = workspace({
      "GET /user/orgs": json(200, {
        orgs: [],
        repairNeededOrganizations: [{ id: "org-r", name: "Halfway", role: "member" }],
      }),
      "GET /invitations/pending": json(200, {
        invitations: [{ token: "inv-1", organizationName: "Beta", inviterName: "Bo", expiresInDays: 3 }],
      }),
      "POST /invitations/accept": json(400, { error: "This invitation has expired." }),
    });
    const app = renderApp("/");
    expect(await screen.findByRole("heading", { name: "Choose how you want to continue" })).toBeTruthy();
    expect(screen.getByText("Workspace access")).toBeTruthy();
    expect(screen.getByText("Signed in as me@x.test")).toBeTruthy();
    expect(screen.getByText("Workspaces waiting on someone else")).toBeTruthy();
    // With an invitation waiting, the join path is the one shown.
    expect(await screen.findByText("Invited by Bo")).toBeTruthy();
    await app.user.click(screen.getByRole("button", { name: "Join workspace" }));
    expect(await screen.findByText("This invitation has expired.")).toBeTruthy();
    expect(services.find("POST", "/invitations/accept")[0].body).toEqual({ token: "inv-1" });
    expect(screen.queryByRole("navigation", { name: "Workspace" })).toBeNull();
  });

  it("opens general by default and never lists the assistant channel", async () => {
    workspace();
    const app = renderApp("/");
    await waitFor(() => expect(app.location().search).toEqual({ channelId: "c-gen" }));
    const channels = await screen.findByRole("region", { name: "Channels" });
    expect(within(channels).queryByText("assistant")).toBeNull();
    expect(within(channels).getByTitle("2 unread")).toBeTruthy();
  });

  it("shows the open channel's ringing call under the header; the header's start joins it", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const ringing = {
      id: "call-1",
      channelId: "c-gen",
      createdBy: "user-2",
      kind: "video",
      status: "ringing",
      startedAt: 1,
      ringExpiresAt: 45_001,
      endedAt: null,
      participants: [{ userId: "user-1", status: "invited", joinedAt: null, leftAt: null, declinedAt: null }],
    };
    const services = workspace({
      "GET /channels/c-gen/calls/active": json(200, { call: ringing }),
      "POST /calls/call-1/join": json(409, { error: "This call has ended" }),
    });
    const app = renderApp("/?channelId=c-gen");
    const card = await screen.findByRole("region", { name: "Video call" });
    expect(within(card).getByText("Ringing. Join when ready.")).toBeTruthy();
    const start = screen.getByRole("button", { name: "Start audio call" });
    expect((start as HTMLButtonElement).disabled).toBe(false);
    await app.user.click(start);
    await waitFor(() => expect(services.find("POST", "/calls/call-1/join")).toHaveLength(1));
    expect(services.find("POST", "/channels/c-gen/calls")).toHaveLength(0);
    // The join was refused: the screen closes and the channel says why.
    expect((await screen.findByRole("alert")).textContent).toContain("This call has ended");
    expect(screen.queryByRole("region", { name: "Call" })).toBeNull();
  });

  it("keeps each channel's draft to itself, and typing renders the composer, not the screen", async () => {
    workspace();
    const app = renderApp("/?channelId=c-gen");
    const sidebar = await screen.findByRole("navigation", { name: "Workspace" });
    const open = async (name: RegExp, id: string) => {
      await app.user.click(within(sidebar).getByRole("button", { name }));
      await waitFor(() => expect(app.location().search).toEqual({ channelId: id }));
      return composerEditor();
    };

    let editor = await composerEditor();
    typeInto(editor, "f");
    const rendersBefore = paneRenders.count;
    typeInto(editor, "or general");
    expect(editor.getText()).toBe("for general");
    expect(paneRenders.count).toBe(rendersBefore);

    editor = await open(/random/, "c-rand");
    expect(editor.getText()).toBe("");
    typeInto(editor, "for random");
    editor = await open(/general/, "c-gen");
    expect(editor.getText()).toBe("for general");
    editor = await open(/random/, "c-rand");
    expect(editor.getText()).toBe("for random");
  });

  it("offers a retry when the channel list cannot be loaded", async () => {
    workspace({ "GET /channels": json(400, { error: "bad" }) });
    vi.spyOn(console, "error").mockImplementation(() => {});
    renderApp("/");
    expect(await screen.findByText("Workspace failed to load")).toBeTruthy();
    expect(screen.getByText("We could not load this workspace right now.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Try Again" })).toBeTruthy();
  });

  it.each([
    ["Ctrl+B outside an editor hides the sidebar", "body", "b", "sidebar hidden"],
    ["Ctrl+B in a rich-text editor only formats", "editor", "b", "unchanged"],
    ["Ctrl+K outside an editor opens the quick switcher", "body", "k", "switcher"],
    ["Ctrl+K in a rich-text editor stays the editor's Add Link", "editor", "k", "unchanged"],
  ])("keys: %s", async (_, where, key, outcome) => {
    workspace();
    renderApp("/");
    await screen.findByRole("navigation", { name: "Workspace" });
    const editor = document.createElement("div");
    editor.setAttribute("contenteditable", "true");
    document.body.append(editor);
    const target = where === "editor" ? editor : document.body;
    act(() => void target.dispatchEvent(new KeyboardEvent("keydown", { key, ctrlKey: true, bubbles: true })));
    editor.remove();
    await waitFor(() => {
      // An open dialog hides the rest of the page from the accessibility tree (all but the
      // connection's live region), which leaves a hidden element without an accessible name.
      const sidebar = document.querySelector('nav[aria-label="Workspace"]');
      const switcher = screen.queryByRole("combobox", { name: "Search channels, people and messages" });
      expect({ sidebar: sidebar !== null, switcher: switcher !== null }).toEqual({
        sidebar: outcome !== "sidebar hidden",
        switcher: outcome === "switcher",
      });
    });
    if (outcome === "sidebar hidden") {
      // A hidden sidebar has a visible way back.
      act(() => screen.getByRole("button", { name: "Open sidebar" }).click());
      expect(await screen.findByRole("navigation", { name: "Workspace" })).toBeTruthy();
    }
  });

  it("the search field opens the switcher; typing, arrows and Enter open a channel", async () => {
    workspace();
    const app = renderApp("/");
    await waitFor(() => expect(app.location().search).toEqual({ channelId: "c-gen" }));
    await app.user.click(screen.getByRole("textbox", { name: "Search Acme" }));
    const field = await screen.findByRole("combobox", { name: "Search channels, people and messages" });
    expect(document.activeElement).toBe(field);
    await app.user.keyboard("rnd");
    expect(within(screen.getByRole("listbox")).getAllByRole("option")[0].textContent).toContain("random");
    await app.user.keyboard("{Enter}");
    await waitFor(() => expect(app.location().search).toEqual({ channelId: "c-rand" }));
    expect(screen.queryByRole("combobox")).toBeNull();
  });

  it("a private channel's header shows its own members, not the workspace's", async () => {
    const people = [
      { id: "user-1", email: "me@x.test", first_name: "Me", last_name: "" },
      { id: "u-2", email: "two@x.test", first_name: "Two", last_name: "" },
      { id: "u-3", email: "three@x.test", first_name: "Three", last_name: "" },
    ];
    workspace({
      "GET /orgs/org-1/members": json(200, { members: people }),
      "GET /channels": json(200, {
        channels: [channel("c-gen", "general"), channel("c-sec", "secret", { is_public: false })],
      }),
      ...openable("c-sec"),
      "GET /channels/c-sec/members": json(200, { members: [people[0]] }),
    });
    const app = renderApp("/?channelId=c-sec");
    await waitFor(() => expect(app.location().search).toEqual({ channelId: "c-sec" }));
    const header = (await screen.findAllByRole("heading", { name: /secret/ }))[0].closest(
      "header",
    ) as HTMLElement;
    await waitFor(() => expect(within(header).getByTitle("1 member")).toBeTruthy());
  });
});

import type { Channel } from "@client/shared/records";
import { fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetNotificationPermission, showDesktopNotification } from "./notifications";
import { orgInitials, orgTileColour } from "./orgTiles";
import { readSidebarOpen, writeSidebarOpen } from "./sidebarState";
import type { MemberWithPresence } from "./WorkspaceDataController";
import { WorkspaceSidebar, type WorkspaceSidebarProps } from "./WorkspaceSidebar";

function channel(id: string, name: string, fields: Partial<Channel> = {}): Channel {
  return {
    id,
    name,
    description: null,
    isPublic: true,
    isDm: false,
    orgId: "o",
    createdAt: "2026-01-01T00:00:00Z",
    unreadCount: 0,
    lastReadAt: null,
    ...fields,
  };
}

const member = (id: string, email: string, first: string, presence = "online"): MemberWithPresence => ({
  id,
  email,
  firstName: first,
  lastName: "",
  presence: presence as MemberWithPresence["presence"],
});

function sidebar(overrides: Partial<WorkspaceSidebarProps> = {}) {
  const props: WorkspaceSidebarProps = {
    orgName: "Acme",
    orgIndex: 0,
    orgId: "o",
    theme: "light",
    onToggleTheme: vi.fn(),
    view: null,
    selectedChannelId: "c1",
    channels: [
      channel("c1", "general", { unreadCount: 5 }),
      channel("c2", "random", { unreadCount: 3 }),
      channel("c3", "secret", { isPublic: false }),
    ],
    dmChannels: [
      channel("d1", "DM-x", { isDm: true, dmOtherUserName: "Ada", dmOtherUserEmail: "ada@x.test" }),
    ],
    members: [
      member("me", "me@x.test", "Me"),
      member("u1", "ada@x.test", "Ada", "away"),
      member("u2", "bo@x.test", "Bo", "offline"),
    ],
    currentUserId: "me",
    pendingInvitationCount: 0,
    onSelectView: vi.fn(),
    onSelectChannel: vi.fn(),
    onCreateDM: vi.fn(),
    onCreateChannel: vi.fn(),
    onOpenSettings: vi.fn(),
    ...overrides,
  };
  render(<WorkspaceSidebar {...props} />);
  return props;
}

describe("WorkspaceSidebar", () => {
  it("shows unread counts only for channels that are not open, and marks private ones", () => {
    sidebar();
    const channels = within(screen.getByRole("region", { name: "Channels" }));
    expect(channels.queryByTitle("5 unread")).toBeNull();
    expect(channels.getByTitle("3 unread").textContent).toBe("3");
    expect(channels.getByRole("img", { name: "Private channel" })).toBeTruthy();
    expect(screen.getByRole("button", { name: /general/ }).getAttribute("aria-current")).toBe("page");
  });

  it("lists direct messages by display name and offers members without one", () => {
    const props = sidebar();
    const dms = within(screen.getByRole("region", { name: "Direct messages" }));
    expect(dms.getByText("Ada")).toBeTruthy();
    expect(dms.getByRole("img", { name: "away" })).toBeTruthy();
    expect(dms.queryByText("Me")).toBeNull();
    fireEvent.click(dms.getByTitle("Message Bo"));
    expect(props.onCreateDM).toHaveBeenCalledWith(expect.objectContaining({ id: "u2" }));
  });

  it("names the theme switch after what it does and shows invitations only when there are some", () => {
    sidebar({ theme: "dark" });
    expect(screen.getByTitle("Switch to light mode")).toBeTruthy();
    expect(screen.queryByText("Invitations")).toBeNull();
  });

  it("shows the invitation count", () => {
    sidebar({ pendingInvitationCount: 2 });
    expect(screen.getByRole("button", { name: /Invitations/ }).textContent).toContain("2");
  });
});

describe("workspace tiles", () => {
  it("takes initials and colours from position or a hash", () => {
    expect(orgInitials("Quorvel Demo")).toBe("QD");
    expect(orgInitials("acme")).toBe("AC");
    expect(orgTileColour(6, { id: "x" })).toBe("#5c5c5c");
    expect(orgTileColour(null, {})).toBe(orgTileColour(null, { name: "organization" }));
  });
});

describe("sidebar state", () => {
  it("is kept in the cookie and survives where cookies are not kept", () => {
    writeSidebarOpen(false);
    expect(document.cookie).toContain("sidebar_state=false");
    expect(readSidebarOpen()).toBe(false);
    // A page origin without cookies (the desktop shell) still remembers it.
    // biome-ignore lint/suspicious/noDocumentCookie: clearing the test cookie
    document.cookie = "sidebar_state=; max-age=0; path=/";
    expect(readSidebarOpen()).toBe(false);
    writeSidebarOpen(true);
    expect(readSidebarOpen()).toBe(true);
  });
});

describe("desktop notifications", () => {
  const shown: Array<{ title: string; body?: string }> = [];
  beforeEach(() => {
    resetNotificationPermission();
    shown.length = 0;
    class FakeNotification {
      static permission = "granted";
      static requestPermission = vi.fn(async () => "granted");
      constructor(title: string, options?: { body?: string }) {
        shown.push({ title, body: options?.body });
      }
    }
    vi.stubGlobal("Notification", FakeNotification);
  });
  afterEach(() => vi.unstubAllGlobals());

  it("shows nothing while the window has focus or without a title", async () => {
    await showDesktopNotification("Hello", "there", () => true);
    await showDesktopNotification("", "no title", () => false);
    expect(shown).toEqual([]);
    await showDesktopNotification("Hello", "there", () => false);
    expect(shown).toEqual([{ title: "Hello", body: "there" }]);
  });
});

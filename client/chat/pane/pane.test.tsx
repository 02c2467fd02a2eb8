import { fakeServices, json } from "@client/testing/fixtures";
import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { MessagingProvider } from "../context";
import { testMessaging } from "../testing";
import { AssistantChatArea } from "./AssistantChatArea";
import { authorInitials, authorName } from "./author";
import { ChannelHeader, type ChannelHeaderProps } from "./ChannelHeader";
import { localTimeIn, longDate, profileInitials, relativeTime, timezoneName } from "./profileFormat";
import { UserProfilePanel } from "./UserProfilePanel";

describe("author names and initials", () => {
  const user = { fullName: "Ada Lovelace", firstName: "Ada", lastName: "Lovelace" };
  it.each([
    [
      "an app with a name",
      { userId: "u1", isBot: true, botName: "Deploy Bot" },
      undefined,
      "Deploy Bot",
      "DB",
    ],
    ["an app without a name", { userId: "u1", isBot: true, botName: null }, undefined, "App", "AP"],
    ["oneself", { userId: "me", isBot: false, botName: null }, user, "You", "AL"],
    ["a known person", { userId: "u1", isBot: false, botName: null }, user, "Ada Lovelace", "AL"],
    [
      "a first name only",
      { userId: "u1", isBot: false, botName: null },
      { fullName: "Ada", firstName: "Ada", lastName: "" },
      "Ada",
      "AD",
    ],
    [
      "an unknown person",
      { userId: "abcdef123456", isBot: false, botName: null },
      undefined,
      "abcdef12",
      "AB",
    ],
    ["no author", { userId: "", isBot: false, botName: null }, undefined, "Unknown User", "UN"],
  ])("%s", (_, message, known, name, initials) => {
    expect(authorName(message, "me", known)).toBe(name);
    expect(authorInitials(message, known)).toBe(initials);
  });
});

describe("profile dates and times", () => {
  const now = Date.UTC(2027, 2, 20, 12);
  it.each([
    [now - 59_000, "Just now"],
    [now + 5_000, "Just now"],
    [now - 5 * 60_000, "5m ago"],
    [now - 3 * 3_600_000, "3h ago"],
    [now - 7 * 86_400_000, "7d ago"],
  ])("%d reads %s", (at, text) => {
    expect(relativeTime(at, now)).toBe(text);
  });

  it("names dates, zones and local times in en-US, with fallbacks", () => {
    expect(relativeTime(now - 8 * 86_400_000, now)).toMatch(/^Mar 1[12]$/);
    expect(longDate("2025-03-04T12:00:00Z")).toBe("March 4, 2025");
    expect(longDate("not a date")).toBeNull();
    expect(timezoneName("Asia/Tokyo", now)).toBe("Japan Standard Time");
    expect(timezoneName("Mars/Olympus", now)).toBe("Mars/Olympus");
    expect(localTimeIn("Asia/Tokyo", now)).toBe("9:00 PM");
    expect(localTimeIn("Mars/Olympus", now)).toBeNull();
    expect(profileInitials({ firstName: "ada", lastName: "lovelace" })).toBe("AL");
    expect(profileInitials({ firstName: "Ada", email: "x@y.test" })).toBe("X");
    expect(profileInitials({})).toBe("?");
  });
});

describe("UserProfilePanel", () => {
  const record = {
    id: "u-2",
    email: "bea@example.test",
    firstName: "Bea",
    lastName: "Rowe",
    fullName: "Bea Rowe",
    createdAt: "2025-03-04T12:00:00Z",
    lastSeenAt: null,
    timezone: "Invalid/Zone",
    workspaceStatus: null,
  };

  it("reads the user afresh and shows the teammate's cards", async () => {
    const services = fakeServices({ "GET /users/u-2": json(200, { user: record }) });
    const onMessage = vi.fn();
    render(
      <UserProfilePanel userId="u-2" token="t" currentUserId="me" onClose={() => {}} onMessage={onMessage} />,
    );
    expect(screen.getByText("A closer look at who you are chatting with")).toBeTruthy();
    await screen.findByText("Bea Rowe");
    expect(screen.getByText("Teammate")).toBeTruthy();
    expect(screen.getByText("No status set")).toBeTruthy();
    expect(screen.getByText("This teammate has not set a status in this workspace.")).toBeTruthy();
    const card = (label: string) => screen.getByText(label).nextElementSibling?.textContent;
    expect(card("Member Since")).toBe("March 4, 2025");
    expect(card("Timezone")).toBe("Invalid/Zone");
    expect(card("Local Time")).toBe("Unknown");
    await userEvent.click(screen.getByRole("button", { name: "Message Bea" }));
    expect(onMessage).toHaveBeenCalledWith(expect.objectContaining({ id: "u-2" }));
    expect(services.find("GET", "/users/u-2")[0].headers.get("Authorization")).toBe("Bearer t");
  });

  it("shows one's own profile without actions unless the host gives them, and failures in an alert", async () => {
    fakeServices({
      "GET /users/me": json(200, {
        user: {
          ...record,
          id: "me",
          workspaceStatus: { statusEmoji: "🌴", statusText: "Away", pauseNotifications: true },
        },
      }),
      "GET /users/gone": json(404, { error: "nope" }),
    });
    const { rerender } = render(
      <UserProfilePanel userId="me" token="t" currentUserId="me" onClose={() => {}} />,
    );
    expect(screen.getByText("Your profile in this workspace")).toBeTruthy();
    const status = await screen.findByRole("region", { name: "Workspace status" });
    expect(within(status).getByText("Away")).toBeTruthy();
    expect(within(status).getByText("Notifications paused while this status is active")).toBeTruthy();
    expect(screen.getByText("You")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Edit Profile" })).toBeNull();

    rerender(<UserProfilePanel userId="gone" token="t" currentUserId="me" onClose={() => {}} />);
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("Failed to fetch user info"));

    rerender(<UserProfilePanel userId={null} token="t" currentUserId="me" onClose={() => {}} />);
    expect(screen.getByText("No user selected")).toBeTruthy();
  });
});

describe("AssistantChatArea", () => {
  it("puts a quick prompt into the composer and collapses its categories", async () => {
    const onMessageTextChange = vi.fn();
    fakeServices({});
    render(
      <MessagingProvider messaging={testMessaging()}>
        <AssistantChatArea
          channel={{ id: "a1", name: "assistant", description: null, isDm: false }}
          messages={[]}
          pins={[]}
          loading={false}
          error={null}
          currentUserId="me"
          token={null}
          callController={null}
          onMessageTextChange={onMessageTextChange}
          onSendMessage={() => {}}
          onRetryMessage={() => {}}
          onOpenThread={() => {}}
          onChannelUpdated={() => {}}
          onChannelDeleted={() => {}}
        />
      </MessagingProvider>,
    );
    const panel = within(screen.getByRole("complementary", { name: "AI Assistant" }));
    await userEvent.click(panel.getByRole("button", { name: "Who's active" }));
    expect(onMessageTextChange).toHaveBeenCalledWith("Who has been most active in the workspace today?");
    await userEvent.click(panel.getByRole("button", { name: "Search & Find" }));
    expect(panel.queryByRole("button", { name: "Recent files" })).toBeNull();
    expect(panel.getByText("AI responses coming soon. Click prompts to start conversations.")).toBeTruthy();
  });
});

describe("ChannelHeader", () => {
  const base: ChannelHeaderProps = {
    channel: { id: "c1", name: "general", description: "Team talk", isDm: false },
    members: [],
    currentUserId: "me",
    pins: [],
    call: { available: false, busy: false, startingKind: null, activeCall: null },
    onShowFirstPin: () => {},
    onStartCall: () => {},
    onDetails: () => {},
  };

  it("lists the first five members once each, counts the rest and names a direct message by its person", () => {
    const member = (id: string, first: string) => ({
      id,
      firstName: first,
      lastName: "Doe",
      email: `${id}@x.test`,
    });
    const members = ["a", "b", "c", "d", "e", "f"].map((id) => member(id, id.toUpperCase()));
    const { rerender } = render(<ChannelHeader {...base} members={[...members, member("a", "A")]} />);
    expect(screen.getByRole("heading").textContent).toBe("#general");
    expect(screen.getByTitle("6 members")).toBeTruthy();
    expect(screen.getByTitle("1 more member").textContent).toBe("+1");
    expect(screen.getByTitle("A Doe").textContent).toBe("AD");
    expect(screen.queryByTitle("F Doe")).toBeNull();
    const audio = screen.getByRole("button", { name: "Start audio call" });
    expect([audio.hasAttribute("disabled"), audio.title]).toEqual([
      true,
      "Calls are not available in this version yet",
    ]);

    rerender(
      <ChannelHeader
        {...base}
        members={members}
        channel={{
          id: "d1",
          name: "DM-bea@x.test",
          description: null,
          isDm: true,
          dmOtherUserEmail: "bea@x.test",
        }}
      />,
    );
    expect(screen.getByRole("heading").textContent).toBe("bea@x.test");
    expect(screen.queryByTitle("6 members")).toBeNull();
  });

  it("follows the call controller: busy disables both buttons, the starting kind spins", async () => {
    const onStartCall = vi.fn();
    const { rerender } = render(
      <ChannelHeader {...base} onStartCall={onStartCall} call={{ ...base.call, available: true }} />,
    );
    await userEvent.click(screen.getByRole("button", { name: "Start video call" }));
    expect(onStartCall).toHaveBeenCalledWith("video");
    rerender(
      <ChannelHeader
        {...base}
        call={{ available: true, busy: true, startingKind: "audio", activeCall: null }}
      />,
    );
    const audio = screen.getByRole("button", { name: "Start audio call" });
    const video = screen.getByRole("button", { name: "Start video call" });
    expect([audio.hasAttribute("disabled"), video.hasAttribute("disabled")]).toEqual([true, true]);
    expect(audio.querySelector(".animate-spin")).toBeTruthy();
    expect(video.querySelector(".animate-spin")).toBeNull();
  });
});

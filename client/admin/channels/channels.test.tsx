import {
  type Channel,
  type PresenceRecord,
  type ProfileChange,
  toPresenceEntry,
} from "@client/shared/records";
import { deferred, fakeServices, json, type Responder } from "@client/testing/fixtures";
import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { ChannelInfoPanel, type ChannelInfoPanelProps } from "./ChannelInfoPanel";
import { CreateChannelDialog } from "./CreateChannelDialog";
import type { PresenceListener, SubscribeNames } from "./channelAdminApi";
import type { InfoChannel } from "./channelInfo";

const general: InfoChannel = {
  id: "c1",
  name: "news",
  description: "Company news",
  isPublic: true,
  isDm: false,
  orgId: "o1",
};
const secret: InfoChannel = { ...general, id: "c2", name: "secret", isPublic: false, description: null };
const dm: InfoChannel = { ...general, id: "d1", name: "ada", isDm: true, isPublic: false };

// Members as the services send them.
const ada = { id: "u1", first_name: "Ada", last_name: "Lovelace", email: "ada@example.com" };
const nameless = { id: "u2", first_name: "", last_name: "", email: "zed@example.com" };
const grace = { id: "u3", first_name: "Grace", last_name: "Hopper", email: "grace@example.com" };

/** A message-less failure, as a broken connection may give. */
const bareFailure: Responder = () => {
  throw new Error();
};

function services(channelId: string, routes: Record<string, Responder | Response> = {}) {
  return fakeServices({
    [`GET /channels/${channelId}/members`]: json(200, { members: [ada, nameless] }),
    "POST /presence/query": json(200, { users: [{ userId: "u1", presence: "online" }] }),
    [`PATCH /channels/${channelId}`]: json(200, { ok: true }),
    [`DELETE /channels/${channelId}`]: json(200, { ok: true }),
    ...routes,
  });
}

interface HostProps extends Omit<ChannelInfoPanelProps, "channel" | "open"> {
  initial: InfoChannel;
  bind: (show: (channel: InfoChannel) => void) => void;
}

/** The panel inside a host that merges reported changes the way the workspace does. */
function PanelHost({ initial, bind, onChannelUpdated, ...props }: HostProps) {
  const [channel, setChannel] = useState(initial);
  bind(setChannel);
  return (
    <ChannelInfoPanel
      {...props}
      channel={channel}
      open
      onChannelUpdated={(fields: Partial<Channel>) => {
        onChannelUpdated(fields);
        setChannel((current) => ({ ...current, ...fields }));
      }}
    />
  );
}

function renderPanel(initial: InfoChannel, token: string | null = "tok") {
  // The panel's requests carry the session's token, which the session keeps in storage.
  if (token) localStorage.setItem("token", token);
  const onChannelUpdated = vi.fn();
  const onChannelDeleted = vi.fn();
  const onOpenChange = vi.fn();
  const listeners = new Set<PresenceListener>();
  const subscribePresence = (listener: PresenceListener) => {
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
    };
  };
  type NameListener = Parameters<SubscribeNames>[0];
  const names = new Set<NameListener>();
  const subscribeNames: SubscribeNames = (listener) => {
    names.add(listener);
    return () => {
      names.delete(listener);
    };
  };
  let showChannel: (channel: InfoChannel) => void = () => {};
  const view = render(
    <PanelHost
      initial={initial}
      bind={(show) => {
        showChannel = show;
      }}
      token={token}
      onOpenChange={onOpenChange}
      onChannelUpdated={onChannelUpdated}
      onChannelDeleted={onChannelDeleted}
      subscribePresence={subscribePresence}
      subscribeNames={subscribeNames}
    />,
  );
  const pushName = (change: ProfileChange) =>
    act(() => {
      for (const listener of names) listener("o1", change);
    });
  // As the dispatcher raises a batch: normalised.
  const pushPresence = (users: PresenceRecord[]) =>
    act(() => {
      for (const listener of listeners) listener(users.map(toPresenceEntry));
    });
  const switchTo = (channel: InfoChannel) => act(() => showChannel(channel));
  return {
    ...view,
    onChannelUpdated,
    onChannelDeleted,
    onOpenChange,
    listeners,
    names,
    pushPresence,
    pushName,
    switchTo,
  };
}

const memberList = () => screen.findByRole("list", { name: "Channel members" });
const button = (name: string) => screen.getByRole("button", { name });
const errorArea = () => screen.findByRole("alert");

describe("ChannelInfoPanel members", () => {
  it("lists members with presence, by email when nameless, and follows live batches", async () => {
    const { find } = services("c1");
    const { pushPresence, pushName, listeners, names, unmount } = renderPanel(general);
    const list = await memberList();
    await waitFor(() => expect(within(list).getByRole("img", { name: "Online" })).toBeTruthy());
    const rows = within(list).getAllByRole("listitem");
    expect(rows[0].textContent).toBe("ALAda Lovelaceada@example.com");
    expect(rows[1].textContent).toBe("Zzed@example.comzed@example.com");
    expect(find("POST", "/presence/query")[0].body).toEqual({ userIds: ["u1", "u2"] });
    expect(find("GET", "/channels/c1/members")[0].headers.get("Authorization")).toBe("Bearer tok");
    expect(screen.getByText("Members (2)")).toBeTruthy();
    expect(screen.getByText("Public · 2 members")).toBeTruthy();

    pushPresence([
      { userId: "u2", presence: "away" },
      { userId: "u1", presence: "busy" },
    ]);
    const away = within(list).getByRole("img", { name: "Away" });
    expect(away.style.backgroundColor).toBe("var(--presence-away)");
    // "busy" is not a presence the client knows: no colour.
    expect(within(rows[0]).queryByRole("img")).toBeNull();
    // A new name heard live replaces the address the nameless member was shown by.
    pushName({ id: "u2", email: "zed@example.com", firstName: "Zed", lastName: "Zero" });
    expect(within(list).getByText("Zed Zero")).toBeTruthy();
    unmount();
    expect(listeners.size).toBe(0);
    expect(names.size).toBe(0);
  });

  it.each([
    [{}, "0 members"],
    [{ members: [ada] }, "1 member"],
  ])("counts members: %j reads %s", async (answer, count) => {
    services("c1", { "GET /channels/c1/members": json(200, answer) });
    renderPanel(general);
    expect(await screen.findByText(`Public · ${count}`)).toBeTruthy();
    // "0 members" also stands there while the list loads, so wait for the finished list.
    if (count === "0 members") expect(await screen.findByText("No members found")).toBeTruthy();
    else expect(screen.queryByText("No members found")).toBeNull();
  });

  it("a late answer for the previous channel does not replace the open channel's members", async () => {
    const held = deferred<Response>();
    services("c1", {
      "GET /channels/c1/members": () => held.promise,
      "GET /channels/c2/members": json(200, { members: [grace] }),
    });
    const { switchTo } = renderPanel(general);
    switchTo(secret);
    expect((await memberList()).textContent).toContain("Grace Hopper");
    await act(async () => held.resolve(json(200, { members: [ada, nameless] })));
    expect(screen.getByText("Members (1)")).toBeTruthy();
  });

  it.each([
    ["the service's text", json(403, { error: "Not a member" }), "Not a member"],
    ["no text", bareFailure, "Failed to load members"],
  ])("a failed load shows %s", async (_, answer, text) => {
    services("c1", { "GET /channels/c1/members": answer });
    renderPanel(general);
    expect((await errorArea()).textContent).toBe(text);
    expect(screen.getByText("No members found")).toBeTruthy();
  });
});

describe("ChannelInfoPanel editing", () => {
  it.each([
    ["the same name", "news"],
    ["blanks", "   "],
  ])("renaming to %s sends nothing and closes the field", async (_, typed) => {
    const { find } = services("c1");
    const { onChannelUpdated } = renderPanel(general);
    const user = userEvent.setup();
    await user.click(button("#news"));
    const field = screen.getByRole("textbox", { name: "Channel name" });
    expect(document.activeElement).toBe(field);
    await user.clear(field);
    if (typed.trim()) await user.type(field, typed);
    await user.keyboard("{Enter}");
    expect(screen.queryByRole("textbox", { name: "Channel name" })).toBeNull();
    expect(button("#news").title).toBe("Click to edit");
    expect(find("PATCH", "/channels/c1")).toHaveLength(0);
    expect(onChannelUpdated).not.toHaveBeenCalled();
  });

  it("renames with the trimmed name, busy until the answer; Escape cancels", async () => {
    const held = deferred<Response>();
    const { find } = services("c1", { "PATCH /channels/c1": () => held.promise });
    const { onChannelUpdated } = renderPanel(general);
    const user = userEvent.setup();
    await user.click(button("#news"));
    await user.type(screen.getByRole("textbox", { name: "Channel name" }), "-x{Escape}");
    expect(button("#news")).toBeTruthy();

    await user.click(button("#news"));
    const field = screen.getByRole("textbox", { name: "Channel name" });
    await user.clear(field);
    await user.type(field, "  news  ");
    await user.click(button("Save"));
    expect((button("Saving...") as HTMLButtonElement).disabled).toBe(true);
    expect((button("Cancel") as HTMLButtonElement).disabled).toBe(true);
    await act(async () => held.resolve(json(200, { ok: true })));
    expect(await screen.findByRole("button", { name: "#news" })).toBeTruthy();
    expect(find("PATCH", "/channels/c1").map((r) => r.body)).toEqual([{ name: "news" }]);
    expect(onChannelUpdated).toHaveBeenCalledWith({ name: "news" });
  });

  it("clearing the description sends null and removes it; an unchanged one sends nothing", async () => {
    const { find } = services("c1");
    const { onChannelUpdated } = renderPanel(general);
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Company news" }));
    await user.click(button("Save"));
    expect(find("PATCH", "/channels/c1")).toHaveLength(0);

    await user.click(screen.getByRole("button", { name: "Company news" }));
    const area = screen.getByRole("textbox", { name: "Channel description" });
    expect(document.activeElement).toBe(area);
    await user.clear(area);
    await user.type(area, "   ");
    await user.click(button("Save"));
    expect(await screen.findByText("No description set")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Add a description..." }).title).toBe("Click to edit");
    expect(find("PATCH", "/channels/c1").map((r) => r.body)).toEqual([{ description: null }]);
    expect(onChannelUpdated).toHaveBeenCalledWith({ description: null });
  });

  it("saves a description with a line break, trimmed", async () => {
    const { find } = services("c2");
    renderPanel(secret);
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Add a description..." }));
    await user.type(screen.getByRole("textbox", { name: "Channel description" }), " one{Enter}two ");
    await user.click(button("Save"));
    await waitFor(() => expect(find("PATCH", "/channels/c2")).toHaveLength(1));
    expect(find("PATCH", "/channels/c2")[0].body).toEqual({ description: "one\ntwo" });
  });

  it.each([
    ["renaming", "#news", "Save", "Failed to update name"],
    ["the description", "Company news", "Save", "Failed to update description"],
    ["deleting", "Delete Channel", "Delete Channel", "Failed to delete channel"],
  ])(
    "%s: failure texts, and the session-expired text without a token",
    async (_, opener, confirm, fallback) => {
      const user = userEvent.setup();
      const attempt = async () => {
        await user.click(screen.getAllByRole("button", { name: opener })[0]);
        const field = screen.queryByRole("textbox");
        if (field) await user.type(field, "2");
        const buttons = screen.getAllByRole("button", { name: confirm });
        await user.click(buttons[buttons.length - 1]);
      };
      const cases: Array<[Responder | Response, string]> = [
        [json(403, { error: "Only admins may change channels" }), "Only admins may change channels"],
        [bareFailure, fallback],
      ];
      for (const [answer, text] of cases) {
        const { find } = services("c1", { "PATCH /channels/c1": answer, "DELETE /channels/c1": answer });
        const view = renderPanel(general);
        await memberList();
        await attempt();
        await waitFor(() => expect(screen.getByRole("alert").textContent).toBe(text));
        expect(find("PATCH", "/channels/c1").length + find("DELETE", "/channels/c1").length).toBe(1);
        expect(view.onChannelUpdated).not.toHaveBeenCalled();
        expect(view.onChannelDeleted).not.toHaveBeenCalled();
        // The entered text is back to the stored value.
        const field = screen.queryByRole("textbox") as HTMLInputElement | null;
        if (field) expect(field.value).toBe(opener === "#news" ? "news" : "Company news");
        view.unmount();
      }

      const { requests } = services("c1");
      renderPanel(general, null);
      await attempt();
      expect((await errorArea()).textContent).toBe("Your session expired. Please sign in again.");
      expect(requests).toHaveLength(0);
    },
  );

  it("deletes after the confirmation, busy until the answer, then reports it and closes", async () => {
    const held = deferred<Response>();
    const { find } = services("c1", { "DELETE /channels/c1": () => held.promise });
    const { onChannelDeleted, onOpenChange } = renderPanel(general);
    const user = userEvent.setup();
    await user.click(button("Delete Channel"));
    const dialog = screen.getByRole("dialog", { name: "Delete Channel?" });
    expect(within(dialog).getByText("#news").tagName).toBe("STRONG");
    expect(within(dialog).getByText(/^Are you sure/).textContent).toBe(
      "Are you sure you want to delete #news? This action cannot be undone. " +
        "All messages and data in this channel will be permanently deleted.",
    );
    await user.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(find("DELETE", "/channels/c1")).toHaveLength(0);

    await user.click(button("Delete Channel"));
    await user.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Delete Channel" }));
    const busy = within(screen.getByRole("dialog"));
    expect((busy.getByRole("button", { name: "Deleting..." }) as HTMLButtonElement).disabled).toBe(true);
    expect((busy.getByRole("button", { name: "Cancel" }) as HTMLButtonElement).disabled).toBe(true);
    await user.keyboard("{Escape}");
    expect(screen.getByRole("dialog")).toBeTruthy();
    await act(async () => held.resolve(json(200, { ok: true })));
    await waitFor(() => expect(onChannelDeleted).toHaveBeenCalledTimes(1));
    expect(onOpenChange).toHaveBeenCalledWith(false);
    expect(find("DELETE", "/channels/c1")).toHaveLength(1);
  });
});

describe("ChannelInfoPanel kinds", () => {
  it("a direct message: plain name, no description, no Add Members, no Delete Channel", async () => {
    services("d1");
    renderPanel(dm);
    await memberList();
    expect(screen.getByRole("heading", { name: "ada" }).querySelector("button")).toBeNull();
    expect(screen.queryByTitle("Click to edit")).toBeNull();
    expect(screen.getByText("Conversation")).toBeTruthy();
    expect(screen.getByText("Direct Message · 2 members")).toBeTruthy();
    for (const gone of ["Description", "No description set", "Add a description..."])
      expect(screen.queryByText(gone)).toBeNull();
    expect(screen.queryByRole("button", { name: "Add Members" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Delete Channel" })).toBeNull();
  });

  it("#general, which the service keeps, offers no Delete Channel", async () => {
    services("c1");
    renderPanel({ ...general, name: "General" });
    await memberList();
    expect(screen.queryByRole("button", { name: "Delete Channel" })).toBeNull();
  });

  it.each([
    ["Public", false, general],
    ["Private", true, secret],
  ])("a %s channel shows Add Members: %s", async (type, adds, channel) => {
    services(channel.id);
    renderPanel(channel);
    await memberList();
    expect(screen.getByText("Channel")).toBeTruthy();
    expect(screen.getByText(`${type} · 2 members`)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Add Members" }) !== null).toBe(adds);
  });
});

describe("Add Members picker", () => {
  const openPicker = async () => {
    const user = userEvent.setup();
    await memberList();
    await user.click(button("Add Members"));
    return user;
  };

  it.each([
    ["everyone is a member", [ada, nameless], "All org members are already in this channel"],
    ["the organization lists nobody", [], "No org members found"],
  ])("when %s", async (_, members, text) => {
    const { find } = services("c2", { "GET /orgs/o1/members": json(200, { members }) });
    renderPanel(secret);
    await openPicker();
    expect(await screen.findByText(text)).toBeTruthy();
    expect(find("GET", "/orgs/o1/members")[0].headers.get("Authorization")).toBe("Bearer tok");
  });

  it('a failed organization list reads "Failed to fetch org members"', async () => {
    services("c2", { "GET /orgs/o1/members": json(500, { error: "boom" }) });
    renderPanel(secret);
    await openPicker();
    expect((await screen.findAllByText("Failed to fetch org members")).length).toBeGreaterThan(0);
  });

  it("filters candidates, adds the chosen one and reloads the members", async () => {
    const joined = vi.fn(() => json(200, { ok: true }));
    const { find } = services("c2", {
      "GET /orgs/o1/members": json(200, { members: [ada, grace, { ...grace, id: "u4", first_name: "Gus" }] }),
      "POST /channels/c2/invite": joined,
    });
    renderPanel(secret);
    const user = await openPicker();
    const picker = await screen.findByRole("list", { name: "Org members" });
    expect(
      within(picker)
        .getAllByRole("button")
        .map((b) => b.textContent),
    ).toEqual(["GHGrace Hoppergrace@example.com", "GHGus Hoppergrace@example.com"]);
    expect(document.activeElement).toBe(screen.getByPlaceholderText("Search members..."));
    await user.type(screen.getByPlaceholderText("Search members..."), "gus h");
    expect(
      within(picker)
        .getAllByRole("button")
        .map((b) => b.textContent),
    ).toEqual(["GHGus Hoppergrace@example.com"]);
    await user.click(within(picker).getByRole("button"));
    await waitFor(() => expect(find("GET", "/channels/c2/members")).toHaveLength(2));
    expect(find("POST", "/channels/c2/invite")[0].body).toEqual({ userId: "u4" });
    expect(screen.queryByRole("list", { name: "Org members" })).toBeNull();
  });

  it("a failed add keeps the picker open with the message, also below the button", async () => {
    services("c2", {
      "GET /orgs/o1/members": json(200, { members: [grace] }),
      "POST /channels/c2/invite": json(403, { error: "Only channel admins can invite" }),
    });
    renderPanel(secret);
    const user = await openPicker();
    await user.click(await screen.findByRole("button", { name: /Grace Hopper/ }));
    expect(await screen.findAllByText("Only channel admins can invite")).toHaveLength(2);
    expect(screen.getByPlaceholderText("Search members...")).toBeTruthy();
  });
});

describe("CreateChannelDialog", () => {
  function renderDialog() {
    const onClose = vi.fn();
    const onCreated = vi.fn();
    render(<CreateChannelDialog orgId="o1" onClose={onClose} onCreated={onCreated} />);
    return { onClose, onCreated, user: userEvent.setup() };
  }
  const nameField = () => screen.getByRole("textbox", { name: "Channel name *" });

  it("shows its texts, focuses the name and sends nothing for a blank name", async () => {
    const { requests } = fakeServices({});
    const { user, onClose } = renderDialog();
    const dialog = screen.getByRole("dialog", { name: "Create Channel" });
    expect(
      within(dialog).getByText("Create a new channel for your organization to start conversations"),
    ).toBeTruthy();
    expect(document.activeElement).toBe(nameField());
    expect(nameField().getAttribute("maxlength")).toBe("50");
    const description = screen.getByRole("textbox", { name: "Description (optional)" });
    expect([description.getAttribute("maxlength"), description.getAttribute("rows")]).toEqual(["200", "3"]);
    expect((screen.getByRole("radio", { name: /Public/ }) as HTMLInputElement).checked).toBe(true);
    expect(screen.getByText("Only invited members can access")).toBeTruthy();
    await user.type(nameField(), "   {Enter}");
    await user.click(button("Create Channel"));
    expect(requests).toHaveLength(0);
    expect(onClose).not.toHaveBeenCalled();
  });

  it.each([
    ["a public channel without description", "Public", "", { isPublic: true, description: null }],
    ["a private channel", "Private", "  plans  ", { isPublic: false, description: "plans" }],
  ])("creates %s", async (_, visibility, typedDescription, expected) => {
    const created = { id: "c9", name: "launch", is_public: visibility === "Public", is_dm: false };
    const held = deferred<Response>();
    const { find } = fakeServices({ "POST /channels": () => held.promise });
    const { user, onClose, onCreated } = renderDialog();
    await user.type(nameField(), "  launch ");
    if (typedDescription)
      await user.type(screen.getByRole("textbox", { name: "Description (optional)" }), typedDescription);
    await user.click(screen.getByRole("radio", { name: new RegExp(visibility) }));
    await user.click(button("Create Channel"));
    expect((button("Creating...") as HTMLButtonElement).disabled).toBe(true);
    expect((button("Cancel") as HTMLButtonElement).disabled).toBe(true);
    held.resolve(json(200, { channel: created }));
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));
    expect(find("POST", "/channels")[0].body).toEqual({ name: "launch", orgId: "o1", ...expected });
    expect(onCreated).toHaveBeenCalledWith(
      expect.objectContaining({ id: "c9", name: "launch", isPublic: visibility === "Public", orgId: "o1" }),
    );
  });

  it("a failure shows inline in the dialog, keeps the input, and clears when the name changes", async () => {
    fakeServices({ "POST /channels": json(409, { error: "Channel name already taken" }) });
    const alert = vi.fn();
    vi.stubGlobal("alert", alert);
    const { user, onClose, onCreated } = renderDialog();
    await user.type(nameField(), "general");
    expect(screen.getByText("7/50")).toBeTruthy();
    await user.click(button("Create Channel"));
    expect((await errorArea()).textContent).toBe("Failed to create channel: Channel name already taken");
    expect(alert).not.toHaveBeenCalled();
    expect((nameField() as HTMLInputElement).value).toBe("general");
    expect(button("Create Channel")).toBeTruthy();
    expect(onClose).not.toHaveBeenCalled();
    expect(onCreated).not.toHaveBeenCalled();
    await user.type(nameField(), "-2");
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

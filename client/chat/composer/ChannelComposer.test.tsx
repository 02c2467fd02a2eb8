// @vitest-environment jsdom

import { editorOf, nextFrame, press, shimLayout, typeText } from "@client/shared/richtext/editorTesting";
import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { ChannelComposer, type ChannelComposerProps } from "./ChannelComposer";
import { ComposerDrafts } from "./drafts";
import { type CreatePoll, PollDialog } from "./PollDialog";

const CHANNEL = { id: "c1", name: "general", isDm: false };

beforeEach(() => {
  shimLayout();
});

/** The composer as the workspace screen holds it: its draft in the store, which the send path clears. */
function setup(props: Partial<ChannelComposerProps> = {}) {
  const onSendMessage = vi.fn();
  const drafts = new ComposerDrafts();
  const channel = props.channel ?? CHANNEL;
  const held = {
    get text() {
      return drafts.text(channel.id);
    },
  };
  render(
    <ChannelComposer
      channel={CHANNEL}
      token="tok"
      createPoll={vi.fn()}
      {...props}
      drafts={drafts}
      onSendMessage={(event, ids, html) => {
        onSendMessage(event, ids, html);
        drafts.set(channel.id, "");
      }}
    />,
  );
  const editor = editorOf();
  act(() => void editor.commands.focus("end"));
  return {
    onSendMessage,
    held,
    editor,
    send: () => screen.getByRole("button", { name: "Send" }),
  };
}

describe("channel composer", () => {
  it("sends on Enter through the form: the event, no attachment ids and the HTML; then it is empty", async () => {
    const { onSendMessage, held, send, editor } = setup();
    expect(send()).toHaveProperty("disabled", true);
    typeText("hello **team** ");
    expect(send()).toHaveProperty("disabled", false);
    press("Enter");
    await nextFrame();
    expect(onSendMessage).toHaveBeenCalledTimes(1);
    const [event, ids, html] = onSendMessage.mock.calls[0];
    expect(event).toHaveProperty("type", "submit");
    expect(ids).toBeUndefined();
    expect(html).toBe("<p>hello <strong>team</strong> </p>");
    expect(held.text).toBe("");
    expect(editor.getHTML()).toBe("<p></p>");
  });

  it("sends with the Send button and keeps it disabled for a blank text", async () => {
    const user = userEvent.setup();
    const { onSendMessage, send } = setup();
    typeText("   ");
    expect(send()).toHaveProperty("disabled", true);
    press("Enter");
    await nextFrame();
    expect(onSendMessage).not.toHaveBeenCalled();
    typeText("hi");
    await user.click(send());
    expect(onSendMessage).toHaveBeenCalledWith(expect.anything(), undefined, "<p>   </p><p>hi</p>");
  });

  it.each([
    ["typed and sent with Enter", "/poll ", false],
    ["chosen from the command list", "/po", true],
  ])("/poll %s opens the poll dialog, clears the composer and sends nothing", async (_how, typed, list) => {
    const { onSendMessage, held, editor } = setup();
    typeText(typed);
    if (list) await screen.findByRole("listbox", { name: "Commands" });
    press("Enter");
    await nextFrame();
    expect(await screen.findByRole("dialog", { name: "Create Poll" })).toBeTruthy();
    expect(onSendMessage).not.toHaveBeenCalled();
    expect(held.text).toBe("");
    expect(editor.getHTML()).toBe("<p></p>");
  });

  it("names the channel in its placeholder, and the other person in a direct message", () => {
    setup({ channel: { id: "d1", name: "DM-x", isDm: true, dmOtherUserName: "Ann Lee" } });
    expect(screen.getByRole("textbox", { name: "Message Ann Lee" })).toBeTruthy();
    expect(screen.getByText("Enter").parentElement?.textContent).toBe(
      "Enter to send · Shift + Enter for a new line",
    );
  });

  describe("with files", () => {
    const created = (id: string, name: string) =>
      new Response(JSON.stringify({ file: { id, key: `files/${id}`, name } }), { status: 201 });
    let answers: Array<Response | Error>;
    let fetchMock: ReturnType<typeof vi.fn>;
    beforeEach(() => {
      vi.spyOn(console, "error").mockImplementation(() => {});
      answers = [];
      fetchMock = vi.fn(async () => {
        const next = answers.shift();
        if (next instanceof Error) throw next;
        return next as Response;
      });
      vi.stubGlobal("fetch", fetchMock);
      URL.createObjectURL ??= () => "blob:preview";
      URL.revokeObjectURL ??= () => {};
      return () => vi.unstubAllGlobals();
    });
    const tile = (name: string) =>
      screen.getAllByRole("listitem").find((item) => item.textContent?.includes(name)) as HTMLElement;

    it("sends the text with the files that uploaded; a failed one stays to be retried", async () => {
      const user = userEvent.setup();
      answers = [created("f1", "a.png"), new TypeError("Failed to fetch"), created("f2", "b.pdf")];
      const { onSendMessage, held } = setup({ token: "t" });
      typeText("see these");
      await user.upload(screen.getByTestId("attach-input"), [
        new File(["png"], "a.png", { type: "image/png" }),
        new File(["pdf"], "b.pdf", { type: "application/pdf" }),
      ]);
      expect(screen.getAllByRole("button", { name: "Remove file" })).toHaveLength(2);
      await user.click(screen.getByRole("button", { name: "Send" }));
      await vi.waitFor(() => expect(onSendMessage).toHaveBeenCalledTimes(1));
      expect(onSendMessage.mock.calls[0][1]).toEqual(["f1"]);
      expect(onSendMessage.mock.calls[0][2]).toContain("see these");
      expect(held.text).toBe("");
      expect(screen.getAllByRole("listitem")).toHaveLength(1);
      expect(within(tile("b.pdf")).getByText("Failed to fetch")).toBeTruthy();

      await user.click(within(tile("b.pdf")).getByRole("button", { name: "Retry upload" }));
      expect(await within(tile("b.pdf")).findByLabelText("Uploaded")).toBeTruthy();
      await user.click(screen.getByRole("button", { name: "Send" }));
      await vi.waitFor(() => expect(onSendMessage).toHaveBeenCalledTimes(2));
      expect(onSendMessage.mock.calls[1][1]).toEqual(["f2"]);
      expect(fetchMock).toHaveBeenCalledTimes(3); // the first file was not sent twice
      expect(screen.queryByRole("listitem")).toBeNull();
    });

    it("refuses a file over the limit on its tile at once, without a request, and sends the rest", async () => {
      const user = userEvent.setup();
      answers = [
        new Response(JSON.stringify({ error: "File is too large: the limit is 25 MiB" }), { status: 413 }),
      ];
      const { onSendMessage, send } = setup({ token: "t" });
      const huge = new File(["x"], "huge.mov", { type: "video/quicktime" });
      Object.defineProperty(huge, "size", { value: 30 * 1024 * 1024 });
      await user.upload(screen.getByTestId("attach-input"), [huge]);
      expect(within(tile("huge.mov")).getByText("File is too large: the limit is 25 MiB")).toBeTruthy();
      expect(within(tile("huge.mov")).queryByRole("button", { name: "Retry upload" })).toBeNull();
      expect(fetchMock).not.toHaveBeenCalled();
      // Nothing else to send: the button stays off until there is text.
      expect((send() as HTMLButtonElement).disabled).toBe(true);

      // The service refusing a file says so the same way: its text, no retry.
      await user.upload(screen.getByTestId("attach-input"), [new File(["big"], "big.zip")]);
      typeText("the notes");
      await user.click(send());
      await vi.waitFor(() => expect(onSendMessage).toHaveBeenCalledTimes(1));
      expect(onSendMessage.mock.calls[0][1]).toBeUndefined();
      expect(within(tile("big.zip")).getByText("File is too large: the limit is 25 MiB")).toBeTruthy();
      expect(within(tile("big.zip")).queryByRole("button", { name: "Retry upload" })).toBeNull();
      expect(fetchMock).toHaveBeenCalledTimes(1);
      await user.click(within(tile("huge.mov")).getByRole("button", { name: "Remove file" }));
      expect(screen.getAllByRole("listitem")).toHaveLength(1);
    });
  });

  it("inserts a chosen emoji at the cursor", async () => {
    const user = userEvent.setup();
    const { held } = setup();
    typeText("party ");
    await user.click(screen.getByRole("button", { name: "Insert emoji" }));
    await user.click(await screen.findByRole("button", { name: "Insert 🎉" }));
    expect(held.text).toBe("<p>party 🎉</p>");
  });

  it("mentions a member with the list's people", async () => {
    const { held } = setup({
      members: [{ id: "u-ann", firstName: "Ann", lastName: "Lee", email: "a@x.io" }],
    });
    typeText("@ann");
    const box = await screen.findByRole("listbox", { name: "Mention suggestions" });
    expect(
      within(box)
        .getAllByRole("option")
        .map((row) => row.textContent),
    ).toEqual(["@channelNotify everyone in this channel", "ALAnn Leea@x.io"]);
    press("ArrowDown");
    press("Enter");
    expect(held.text).toContain('data-id="u-ann" data-label="Ann Lee"');
  });
});

function PollHost({
  createPoll,
  token,
  onOpenChange,
  probe,
}: {
  createPoll: CreatePoll;
  token: string | null;
  onOpenChange: (open: boolean) => void;
  probe: { reopen: () => void };
}) {
  const [isOpen, setOpen] = useState(true);
  probe.reopen = () => setOpen(true);
  return (
    <PollDialog
      open={isOpen}
      onOpenChange={(next) => {
        setOpen(next);
        onOpenChange(next);
      }}
      channelId="c1"
      token={token}
      createPoll={createPoll}
    />
  );
}

describe("poll dialog", () => {
  function open(createPoll = vi.fn().mockResolvedValue({}), token: string | null = "tok") {
    const onOpenChange = vi.fn();
    const probe = { reopen: () => {} };
    render(<PollHost createPoll={createPoll} token={token} onOpenChange={onOpenChange} probe={probe} />);
    const dialog = screen.getByRole("dialog", { name: "Create Poll" });
    const ui = within(dialog);
    return {
      createPoll,
      onOpenChange,
      reopen: () => act(() => probe.reopen()),
      dialog,
      question: () => ui.getByPlaceholderText("What would you like to ask?") as HTMLInputElement,
      option: (n: number) => ui.getByPlaceholderText(`Option ${n}`) as HTMLInputElement,
      options: () => ui.queryAllByPlaceholderText(/^Option \d+$/) as HTMLInputElement[],
      button: (name: string) => ui.getByRole("button", { name }),
      error: () => ui.queryByRole("alert")?.textContent ?? null,
    };
  }

  it("focuses the question, sends it trimmed with the non-empty options as typed, then resets and closes", async () => {
    const user = userEvent.setup();
    const poll = open();
    expect(document.activeElement).toBe(poll.question());
    expect(poll.question().maxLength).toBe(200);
    expect(poll.option(1).maxLength).toBe(100);
    await user.type(poll.question(), "  Lunch where?  ");
    await user.type(poll.option(1), "A");
    await user.click(poll.button("Add Option"));
    await user.type(poll.option(3), " B ");
    await user.click(poll.button("Create Poll"));
    expect(poll.createPoll).toHaveBeenCalledWith({
      channelId: "c1",
      question: "Lunch where?",
      options: ["A", " B "],
    });
    expect(poll.onOpenChange).toHaveBeenLastCalledWith(false);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it.each([
    ["no question", "", ["A", "B"], "Please enter a question"],
    ["one option", "Lunch?", ["A", " "], "Please provide at least 2 options"],
  ])("with %s shows the error and sends nothing", async (_what, question, options, error) => {
    const user = userEvent.setup();
    const poll = open();
    if (question) await user.type(poll.question(), question);
    for (const [i, text] of options.entries()) if (text) await user.type(poll.option(i + 1), text);
    await user.click(poll.button("Create Poll"));
    expect(poll.error()).toBe(error);
    expect(poll.createPoll).not.toHaveBeenCalled();
    expect(screen.getByRole("dialog")).toBeTruthy();
  });

  it.each([
    [
      "the service's message",
      vi.fn().mockRejectedValue(new Error("Channel not found")),
      "tok",
      "Channel not found",
    ],
    ["a fallback", vi.fn().mockRejectedValue("nope"), "tok", "Failed to create poll"],
    ["no session", vi.fn(), null, "Not authenticated"],
  ])("a failed request shows %s and keeps the dialog", async (_what, createPoll, token, error) => {
    const user = userEvent.setup();
    const poll = open(createPoll, token);
    await user.type(poll.question(), "Q");
    await user.type(poll.option(1), "A");
    await user.type(poll.option(2), "B");
    await user.click(poll.button("Create Poll"));
    expect(poll.error()).toBe(error);
    expect(poll.question().value).toBe("Q");
  });

  it("is busy while the request runs: controls disabled, Creating..., no way to close", async () => {
    const user = userEvent.setup();
    let finish: (value: unknown) => void = () => {};
    const poll = open(vi.fn(() => new Promise((resolve) => (finish = resolve))));
    await user.type(poll.question(), "Q");
    await user.type(poll.option(1), "A");
    await user.type(poll.option(2), "B");
    await user.click(poll.button("Create Poll"));
    expect(poll.button("Creating...")).toHaveProperty("disabled", true);
    expect(poll.question().disabled).toBe(true);
    expect(poll.button("Cancel")).toHaveProperty("disabled", true);
    await user.keyboard("{Escape}");
    expect(screen.getByRole("dialog")).toBeTruthy();
    await act(async () => finish({}));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("adds options up to ten, removes one, and Cancel resets", async () => {
    const user = userEvent.setup();
    const poll = open();
    expect(screen.queryByRole("button", { name: /Remove option/ })).toBeNull();
    for (let i = 0; i < 8; i++) await user.click(poll.button("Add Option"));
    expect(poll.options()).toHaveLength(10);
    expect(screen.queryByRole("button", { name: "Add Option" })).toBeNull();
    expect(within(poll.dialog).getByText("Maximum 10 options allowed")).toBeTruthy();
    await user.type(poll.option(3), "third");
    await user.click(poll.button("Remove option 2"));
    expect(poll.options().map((input) => input.value)).toContain("third");
    expect(poll.options()[1].value).toBe("third");
    await user.type(poll.question(), "Q");
    await user.click(poll.button("Cancel"));
    expect(poll.onOpenChange).toHaveBeenLastCalledWith(false);
    poll.reopen();
    const again = within(screen.getByRole("dialog", { name: "Create Poll" }));
    expect((again.getByPlaceholderText("What would you like to ask?") as HTMLInputElement).value).toBe("");
    expect(
      again.getAllByPlaceholderText(/^Option \d+$/).map((input) => (input as HTMLInputElement).value),
    ).toEqual(["", ""]);
  });
});

// @vitest-environment jsdom

import { constantStore } from "@client/core/store";
import type { ConnectionKind } from "@client/realtime";
import { ChatEventHub } from "@client/realtime/events";
import type { ThreadReplyRecord } from "@client/shared/records";
import { shimLayout, typeText } from "@client/shared/richtext/editorTesting";
import { UserCache } from "@client/shared/userCache";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { ChannelStore } from "../channelStore";
import { SendQueue } from "../sendQueue";
import { type ThreadServices, ThreadServicesProvider } from "./services";
import { ThreadPanel } from "./ThreadPanel";
import { threadReplyTarget } from "./threadDelivery";
import { ThreadCache } from "./threadReplies";

beforeEach(() => {
  shimLayout();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

const author = (id: string, first: string) => ({ id, first_name: first, last_name: "Test" });
const theirs: ThreadReplyRecord = {
  id: "thread-1",
  parent_message_id: "p1",
  user_id: "u2",
  text: "<p>their reply</p>",
  timestamp: 1000,
  author: author("u2", "Ada"),
};
const own: ThreadReplyRecord = {
  id: "thread-2",
  parent_message_id: "p1",
  user_id: "me",
  text: "<p>my reply</p>",
  timestamp: 2000,
  reactions: [{ emoji: "👍", count: 1, userIds: ["u2"] }],
  author: author("me", "Me"),
};

function setup(addThreadReply: ThreadServices["api"]["withStoredToken"]["addThreadReply"]) {
  const toggleReaction = vi.fn(async () => {
    throw new Error("refused");
  });
  const cache = new ThreadCache();
  const queue = new SendQueue({
    store: new ChannelStore({
      fetchChannelBootstrap: vi.fn(),
      fetchOlderChannelMessages: vi.fn(),
      fetchChannelMessagesAfterSeq: vi.fn(),
    }),
    send: vi.fn(),
    replies: threadReplyTarget(cache, addThreadReply),
    storage: localStorage,
    locks: null,
  });
  queue.bind("me", "org");
  cache.setLocalReplies(queue);
  const services = {
    api: {
      fetchThreads: async () => ({ threads: [theirs, own] }),
      withStoredToken: {
        addThreadReply,
        editThreadReply: vi.fn(),
        deleteThreadReply: vi.fn(),
        toggleReaction,
      },
    },
    events: new ChatEventHub(),
    cache,
    deliveries: queue,
    users: new UserCache(),
    store: {},
    connection: constantStore<ConnectionKind>("online"),
  } as unknown as ThreadServices;
  render(
    <ThreadServicesProvider services={services}>
      <ThreadPanel
        channelId="c1"
        parentMessageId="p1"
        parentMessageText="<p>parent</p>"
        currentUserId="me"
        token="tok"
        onClose={() => {}}
      />
    </ThreadServicesProvider>,
  );
  return { services, toggleReaction };
}

const item = (text: string) => screen.getByText(text).closest("[data-reply-id]") as HTMLElement;

describe("the thread panel", () => {
  it("offers edit and delete only on the user's own confirmed replies, and a reaction row only with reactions", async () => {
    const { toggleReaction } = setup(vi.fn());
    await screen.findByText("their reply");
    expect(screen.getByText("2 replies")).toBeTruthy();
    fireEvent.mouseEnter(item("their reply"));
    expect(within(item("their reply")).queryByRole("button", { name: "Edit reply" })).toBeNull();
    expect(within(item("their reply")).getByRole("button", { name: "Add reaction" })).toBeTruthy();
    expect(within(item("their reply")).queryByTitle(/reacted/)).toBeNull();

    fireEvent.mouseEnter(item("my reply"));
    expect(within(item("my reply")).getByRole("button", { name: "Delete reply" })).toBeTruthy();
    // A chip click adds the user's reaction at once and takes it back when the service refuses.
    const chip = within(item("my reply")).getByTitle("1 person reacted");
    await userEvent.click(chip);
    expect(toggleReaction).toHaveBeenCalledWith("c1", "thread-2", "👍", "add");
    await waitFor(() => expect(within(item("my reply")).getByTitle("1 person reacted")).toBeTruthy());
    expect(console.error).toHaveBeenCalledWith("Failed to toggle reaction on thread:", expect.any(Error));
  });

  it("marks a failed send with Retry, and the retry goes under the same id and client id", async () => {
    let answer: (record: ThreadReplyRecord) => void = () => {};
    const addThreadReply = vi
      .fn()
      .mockRejectedValueOnce(new Error("offline"))
      .mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    setup(addThreadReply);
    await screen.findByText("their reply");
    typeText("hello");
    await userEvent.click(screen.getByRole("button", { name: "Send" }));
    const failed = await screen.findByText("Not sent");
    expect(failed.getAttribute("title")).toBe("offline");
    const tempId = item("hello").dataset.replyId ?? "";
    expect(tempId).toMatch(/^temp-thread-/);
    expect(addThreadReply).toHaveBeenCalledWith("c1", "p1", "<p>hello</p>", undefined, tempId.slice(12));

    await userEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(addThreadReply.mock.calls[1]).toEqual(addThreadReply.mock.calls[0]);
    expect(item("hello").dataset.replyId).toBe(tempId);
    expect(within(item("hello")).getByText("Sending…")).toBeTruthy();
    // Still on its way: no tools on it yet.
    fireEvent.mouseEnter(item("hello"));
    expect(within(item("hello")).queryByRole("button", { name: "Edit reply" })).toBeNull();

    await act(async () => answer({ ...own, id: "thread-9", text: "<p>hello</p>", reactions: [] }));
    expect(item("hello").dataset.replyId).toBe("thread-9");
    expect(screen.queryByText("Not sent")).toBeNull();
    expect(screen.queryByText("Sending…")).toBeNull();
    expect(screen.getByText("3 replies")).toBeTruthy();
  });
});

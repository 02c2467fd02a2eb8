import { QuorvelApiError } from "@client/core/request";
import type { MessageRecord } from "@client/shared/records";
import { deferred } from "@client/testing/fixtures";
import { describe, expect, it, vi } from "vitest";
import { ChannelStore } from "./channelStore";
import { createMessageSender } from "./sendMessage";

const me = "me";
const NOW = 1_700_000_000_000;

async function setup() {
  vi.spyOn(console, "error").mockImplementation(() => {});
  const store = new ChannelStore({
    fetchChannelBootstrap: async () => ({
      messages: [{ id: 1, text: "first", user_id: "u2", timestamp: NOW - 60_000 }],
    }),
    fetchOlderChannelMessages: async () => ({ messages: [] }),
    fetchChannelMessagesAfterSeq: async () => ({ messages: [] }),
  });
  await store.bootstrap("A", "tok", me);
  const sendMessage =
    vi.fn<
      (
        channelId: string,
        text: string,
        attachmentIds: string[] | undefined,
        cid: string,
      ) => Promise<MessageRecord>
    >();
  let composerText = "";
  const composer = { getText: () => composerText, clear: vi.fn(() => (composerText = "")) };
  let n = 0;
  const sender = createMessageSender({
    store,
    sendMessage,
    composer: () => composer,
    newId: () => `uuid-${++n}`,
    now: () => NOW,
  });
  const type = (text: string) => (composerText = text);
  const entries = () =>
    [...store.getSnapshot().messageOrder].map((id) => store.getSnapshot().messages.get(id)!);
  return { store, sendMessage, composer, sender, type, entries };
}

const confirmed = (id: number, text: string, extra: Partial<MessageRecord> = {}): MessageRecord => ({
  id,
  text,
  user_id: me,
  timestamp: NOW + 40,
  ...extra,
});

describe("handleSendMessage", () => {
  it("shows the trimmed text at once, clears the composer and swaps in the confirmed message", async () => {
    const t = await setup();
    const answer = deferred<MessageRecord>();
    t.sendMessage.mockReturnValueOnce(answer.promise);
    t.type("  <p>hello</p>  ");
    const event = { preventDefault: vi.fn() };
    const sending = t.sender.handleSendMessage(event);
    expect(event.preventDefault).toHaveBeenCalled();
    expect(t.composer.clear).toHaveBeenCalled();
    expect(t.sendMessage).toHaveBeenCalledWith("A", "<p>hello</p>", undefined, "uuid-1");
    expect(t.entries()[1]).toMatchObject({
      id: "temp-uuid-1",
      text: "<p>hello</p>",
      userId: me,
      timestamp: NOW,
      threadCount: 0,
      reactions: [],
      _optimistic: true,
    });
    answer.resolve(confirmed(2, "<p>hello</p>"));
    await sending;
    expect(t.entries().map((m) => m.id)).toEqual(["1", "2"]);
    expect(t.entries()[1]._optimistic).toBeUndefined();
  });

  it("sends a given text instead of the composer's, and nothing when blank without files", async () => {
    const t = await setup();
    t.type("draft");
    await t.sender.handleSendMessage(null, [], "   ");
    expect(t.sendMessage).not.toHaveBeenCalled();
    t.sendMessage.mockResolvedValueOnce(confirmed(2, "given"));
    await t.sender.handleSendMessage(null, undefined, " given ");
    expect(t.sendMessage).toHaveBeenCalledWith("A", "given", undefined, "uuid-1");
  });

  it("does nothing without an open channel or a user", async () => {
    const t = await setup();
    t.store.clear();
    t.type("hello");
    await t.sender.handleSendMessage();
    t.store.resetAll();
    await t.sender.handleSendMessage();
    expect(t.sendMessage).not.toHaveBeenCalled();
    expect(t.composer.clear).not.toHaveBeenCalled();
  });

  it("marks a failed send and retries it in place until it goes through", async () => {
    const t = await setup();
    t.sendMessage.mockRejectedValueOnce(new QuorvelApiError("Channel is archived", 403, null));
    t.type("hello");
    await t.sender.handleSendMessage();
    expect(t.entries()[1]).toMatchObject({
      id: "temp-uuid-1",
      _optimistic: false,
      _failed: true,
      _error: "Channel is archived",
    });

    t.sendMessage.mockRejectedValueOnce(new Error(""));
    await t.sender.handleRetryMessage("temp-uuid-1");
    expect(t.entries()[1]).toMatchObject({ _failed: true, _error: "Failed to send message" });

    const answer = deferred<MessageRecord>();
    t.sendMessage.mockReturnValueOnce(answer.promise);
    const retry = t.sender.handleRetryMessage("temp-uuid-1");
    expect(t.entries()[1]).toMatchObject({
      id: "temp-uuid-1",
      _optimistic: true,
      _failed: false,
      _error: undefined,
    });
    answer.resolve(confirmed(2, "hello"));
    await retry;
    expect(t.entries().map((m) => m.id)).toEqual(["1", "2"]);
    expect(t.sendMessage).toHaveBeenCalledTimes(3);

    // Only failed entries are retried.
    await t.sender.handleRetryMessage("2");
    expect(t.sendMessage).toHaveBeenCalledTimes(3);
  });

  it("uses the fallback text for a failure without a message", async () => {
    const t = await setup();
    t.sendMessage.mockRejectedValueOnce("network down");
    t.type("hello");
    await t.sender.handleSendMessage();
    expect(t.entries()[1]._error).toBe("Unknown error");
  });

  it("adds a message with files when the service answers, unless the realtime frame was first", async () => {
    const t = await setup();
    t.sendMessage.mockResolvedValueOnce(confirmed(2, "", { attachments_agg: [{ id: "f1", key: "k" }] }));
    await t.sender.handleSendMessage(null, ["f1"]);
    expect(t.sendMessage).toHaveBeenCalledWith("A", "", ["f1"], "uuid-1");
    expect(t.entries().map((m) => m.id)).toEqual(["1", "2"]);
    t.store.updateMessage("A", "2", { text: "from the frame" });
    t.sendMessage.mockResolvedValueOnce(confirmed(2, ""));
    await t.sender.handleSendMessage(null, ["f1"]);
    expect(t.entries().map((m) => [m.id, m.text])).toEqual([
      ["1", "first"],
      ["2", "from the frame"],
    ]);
  });

  it("keeps a failed send with files in the timeline, and its retry sends the files again", async () => {
    const t = await setup();
    t.sendMessage.mockRejectedValueOnce(new Error("Upload expired"));
    t.type("see attached");
    await t.sender.handleSendMessage(null, ["f1", "f2"]);
    expect(t.entries()[1]).toMatchObject({
      id: "temp-uuid-1",
      text: "see attached",
      _failed: true,
      _error: "Upload expired",
      _attachmentIds: ["f1", "f2"],
    });
    t.sendMessage.mockResolvedValueOnce(confirmed(2, "see attached"));
    await t.sender.handleRetryMessage("temp-uuid-1");
    // The retry goes out under the same client id, so a service that stored it once keeps one.
    expect(t.sendMessage).toHaveBeenLastCalledWith("A", "see attached", ["f1", "f2"], "uuid-1");
    expect(t.entries().map((m) => m.id)).toEqual(["1", "2"]);
  });

  it("lands the answer in the channel it was sent in after the user switched channels", async () => {
    const t = await setup();
    const answer = deferred<MessageRecord>();
    t.sendMessage.mockReturnValueOnce(answer.promise);
    t.type("hello");
    const sending = t.sender.handleSendMessage();
    await t.store.bootstrap("B", "tok", me);
    answer.resolve(confirmed(2, "hello"));
    await sending;
    expect(t.store.getSnapshot().messageOrder).toEqual(["1"]);
    expect(t.store.cachedChannel("A")?.messageOrder).toEqual(["1", "2"]);
  });
});

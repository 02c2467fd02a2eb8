import { describe, expect, it, vi } from "vitest";
import { ChatEventHub } from "./events";
import { testRealtime } from "./testing";

describe("ChatEventHub", () => {
  it("calls subscribers in subscription order, counts them and removes one by its function", () => {
    const hub = new ChatEventHub();
    const calls: string[] = [];
    const first = (channelId: string) => calls.push(`a:${channelId}`);
    const offA = hub.on("messageDelete", first);
    hub.on("messageDelete", (channelId, messageId) => calls.push(`b:${channelId}:${messageId}`));
    // The same function twice is two subscriptions; removing one keeps the other.
    const offAgain = hub.on("messageDelete", first);
    expect(hub.count("messageDelete")).toBe(3);
    hub.emit("messageDelete", "c1", "7");
    offAgain();
    offA();
    offA();
    hub.emit("messageDelete", "c2", "8");
    expect(calls).toEqual(["a:c1", "b:c1:7", "a:c1", "b:c2:8"]);
    expect(hub.count("messageDelete")).toBe(1);
    expect(hub.count("unread")).toBe(0);
  });

  it("keeps calling the others when one subscriber throws", () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const hub = new ChatEventHub();
    const later = vi.fn();
    hub.on("channelDeleted", () => {
      throw new Error("view broke");
    });
    hub.on("channelDeleted", later);
    hub.emit("channelDeleted", "c1");
    expect(later).toHaveBeenCalledWith("c1");
    expect(errors).toHaveBeenCalledWith("[WS] Event listener failed:", expect.any(Error));
  });
});

describe("reconnect listeners", () => {
  it("runs every reconnect listener after each authentication even when one throws or rejects", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const { realtime, authenticate } = testRealtime();
    const ran: string[] = [];
    realtime.addReconnectListener(() => {
      throw new Error("sync");
    });
    realtime.addReconnectListener(async () => {
      ran.push("async");
      throw new Error("async");
    });
    const off = realtime.addReconnectListener(() => ran.push("last"));
    realtime.socket.connect("tok");
    authenticate();
    off();
    realtime.socket.reconnectNow();
    authenticate();
    await Promise.resolve();
    expect(ran).toEqual(["async", "last", "async"]);
    expect(errors.mock.calls.filter(([text]) => text === "[WS] Reconnect listener failed:")).toHaveLength(4);
    realtime.dispose();
  });
});

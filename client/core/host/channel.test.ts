import { describe, expect, it, vi } from "vitest";
import { Channel } from "./channel";

function harness() {
  const unregister = vi.fn();
  const received: string[] = [];
  const channel = new Channel<string>((m) => received.push(m), { register: () => 7, unregister });
  return { channel, received, unregister };
}

describe("Channel", () => {
  it("serialises as the argument the shell parses", () => {
    expect(JSON.stringify({ onEvent: harness().channel })).toBe('{"onEvent":"__CHANNEL__:7"}');
  });

  it.each([
    ["in order", [0, 1, 2]],
    ["reversed", [2, 1, 0]],
    ["shuffled", [1, 2, 0]],
  ])("delivers messages in index order when they arrive %s", (_name, order) => {
    const { channel, received, unregister } = harness();
    for (const index of order) channel.receive({ index, message: `m${index}` });
    channel.receive({ index: 3, end: true });
    expect(received).toEqual(["m0", "m1", "m2"]);
    expect(unregister).toHaveBeenCalledWith(7);
  });

  it("holds the end until every earlier message arrived, and ignores repeats", () => {
    const { channel, received, unregister } = harness();
    channel.receive({ index: 2, end: true });
    channel.receive({ index: 1, message: "b" });
    expect(received).toEqual([]);
    expect(unregister).not.toHaveBeenCalled();
    channel.receive({ index: 0, message: "a" });
    channel.receive({ index: 0, message: "again" });
    expect(received).toEqual(["a", "b"]);
    expect(unregister).toHaveBeenCalledTimes(1);
  });
});

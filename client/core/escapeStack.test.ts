import { describe, expect, it } from "vitest";
import { EscapeStack, letEscapeThrough } from "./escapeStack";

function key(init: { key?: string; prevented?: boolean; composing?: boolean } = {}) {
  const event = {
    key: init.key ?? "Escape",
    defaultPrevented: init.prevented ?? false,
    isComposing: init.composing ?? false,
    preventDefault() {
      event.defaultPrevented = true;
    },
  };
  return event;
}

describe("the Escape stack", () => {
  it("closes the panel opened last, then the one below, and nothing when empty", () => {
    const closed: string[] = [];
    const stack = new EscapeStack();
    stack.push(() => closed.push("thread"));
    const removeDetails = stack.push(() => closed.push("details"));
    const first = key();
    expect(stack.handle(first)).toBe(true);
    expect(first.defaultPrevented).toBe(true);
    // The panel closed by the first Escape leaves the stack as it unmounts.
    removeDetails();
    expect(stack.handle(key())).toBe(true);
    expect(closed).toEqual(["details", "thread"]);
  });

  it("forgets a panel closed some other way, wherever it is in the stack", () => {
    const closed: string[] = [];
    const stack = new EscapeStack();
    const removeThread = stack.push(() => closed.push("thread"));
    stack.push(() => closed.push("sidebar"));
    removeThread();
    removeThread();
    expect(stack.size).toBe(1);
    stack.handle(key());
    expect(closed).toEqual(["sidebar"]);
  });

  it.each([
    ["another key", key({ key: "Enter" }), false],
    ["an Escape a dialog or an editor took", key({ prevented: true }), false],
    ["an Escape ending a composition", key({ composing: true }), false],
    [
      "an Escape a tooltip used to hide",
      (() => {
        const event = key({ prevented: true });
        letEscapeThrough(event);
        return event;
      })(),
      true,
    ],
  ])("%s: a panel closes = %s", (_name, event, closes) => {
    let closed = false;
    const stack = new EscapeStack();
    stack.push(() => {
      closed = true;
    });
    expect(stack.handle(event)).toBe(closes);
    expect(closed).toBe(closes);
  });

  it("tells when the first layer comes and the last goes, so a listener is there only then", () => {
    const sizes: number[] = [];
    const stack = new EscapeStack((size) => sizes.push(size));
    const a = stack.push(() => {});
    const b = stack.push(() => {});
    a();
    b();
    expect(sizes).toEqual([1, 2, 1, 0]);
  });
});

import { act, render, renderHook } from "@testing-library/react";
import { StrictMode } from "react";
import { describe, expect, it } from "vitest";
import { constantStore, shallowEqual, ValueStore } from "./store";
import { useStore } from "./useStore";

interface Board {
  title: string;
  cards: readonly string[];
  cursor: number;
}

const board = (): ValueStore<Board> => new ValueStore<Board>({ title: "Plan", cards: ["a", "b"], cursor: 0 });

function Probe<S>({ use, seen }: { use: () => S; seen: S[] }) {
  seen.push(use());
  return null;
}

/** Renders the selection and counts the renders. */
function counted<S>(use: () => S) {
  const seen: S[] = [];
  render(
    <StrictMode>
      <Probe use={use} seen={seen} />
    </StrictMode>,
  );
  // Strict mode renders twice per commit; what counts here is the commits.
  return { renders: () => seen.length / 2, last: () => seen[seen.length - 1] };
}

describe("useStore", () => {
  it("renders again only when the selected part changes", () => {
    const store = board();
    const probe = counted(() => useStore(store, (b) => b.title));
    expect(probe.last()).toBe("Plan");
    act(() => store.update((b) => ({ ...b, cursor: 1 })));
    act(() => store.update((b) => ({ ...b, cards: [...b.cards, "c"] })));
    expect(probe.renders()).toBe(1);
    act(() => store.update((b) => ({ ...b, title: "Ship" })));
    expect(probe.renders()).toBe(2);
    expect(probe.last()).toBe("Ship");
  });

  it("keeps a selection built anew on every call when it compares equal, and gives it up when not", () => {
    const store = board();
    const probe = counted(() =>
      useStore(store, (b) => ({ title: b.title, count: b.cards.length }), shallowEqual),
    );
    const first = probe.last();
    act(() => store.update((b) => ({ ...b, cursor: 5 })));
    expect(probe.renders()).toBe(1);
    expect(probe.last()).toBe(first);
    act(() => store.update((b) => ({ ...b, cards: ["x"] })));
    expect(probe.renders()).toBe(2);
    expect(probe.last()).toEqual({ title: "Plan", count: 1 });
  });

  it("without a selector gives the snapshot itself, and follows a store handed in later", () => {
    const first = board();
    const second = new ValueStore<Board>({ title: "Other", cards: [], cursor: 0 });
    const { result, rerender } = renderHook(({ store }) => useStore(store), {
      initialProps: { store: first },
    });
    expect(result.current).toBe(first.getSnapshot());
    rerender({ store: second });
    expect(result.current.title).toBe("Other");
    // The first store is let go: its changes reach nobody.
    act(() => first.update((b) => ({ ...b, title: "Late" })));
    expect(result.current.title).toBe("Other");
    act(() => second.update((b) => ({ ...b, title: "Now" })));
    expect(result.current.title).toBe("Now");
  });

  it("reads a store that never changes", () => {
    const { result } = renderHook(() => useStore(constantStore(7), (n) => n * 2));
    expect(result.current).toBe(14);
  });
});

describe("ValueStore", () => {
  it("tells its listeners of a new value only, and not after they left", () => {
    const store = new ValueStore(1);
    let heard = 0;
    const off = store.subscribe(() => heard++);
    store.set(1);
    store.set(2);
    store.update((n) => n);
    off();
    store.set(3);
    expect(heard).toBe(1);
    expect(store.getSnapshot()).toBe(3);
  });
});

describe("shallowEqual", () => {
  const same = { id: 1 };
  it.each([
    [1, 1, true],
    [Number.NaN, Number.NaN, true],
    [[1, same], [1, same], true],
    [[1, same], [1, { id: 1 }], false],
    [[1], [1, 2], false],
    [{ a: 1, b: same }, { b: same, a: 1 }, true],
    [{ a: 1 }, { a: 1, b: undefined }, false],
    [{ a: undefined }, { b: undefined }, false],
    [[], {}, false],
    [null, {}, false],
    ["1", 1, false],
  ])("%j against %j: %s", (a, b, equal) => {
    expect(shallowEqual<unknown>(a, b)).toBe(equal);
  });
});

import { describe, expect, it } from "vitest";
import { type BadgeState, type BadgeTarget, UnreadBadge, unreadCount, unreadTitle } from "./unreadBadge";

function fakeTarget() {
  const titles: string[] = [];
  const reports: BadgeState[] = [];
  let focused = true;
  let focus: (() => void) | null = null;
  const target: BadgeTarget = {
    setTitle: (title) => titles.push(title),
    report: async (state) => reports.push(state),
    hasFocus: () => focused,
    onFocus: (listener) => {
      focus = listener;
      return () => {
        focus = null;
      };
    },
  };
  return {
    target,
    titles,
    reports,
    leave: () => {
      focused = false;
    },
    comeBack: () => {
      focused = true;
      focus?.();
    },
  };
}

describe("the unread badge", () => {
  it.each([
    [[], 0, "Quorvel"],
    [[0, 0], 0, "Quorvel"],
    [[3], 3, "(3) Quorvel"],
    [[1, 2, 0, 4], 7, "(7) Quorvel"],
    [[-2, 1.5, Number.NaN, 120], 121, "(121) Quorvel"],
  ])("channels with %j unread: %i, titled %s", (counts, total, title) => {
    const count = unreadCount(counts.map((unread) => ({ unreadCount: unread })));
    expect(count).toBe(total);
    expect(unreadTitle(count)).toBe(title);
  });

  it("reports each change once, is urgent only while the window is away, and clears on leaving", () => {
    const fake = fakeTarget();
    const badge = new UnreadBadge(fake.target);
    const stop = badge.start();
    badge.setCount(3);
    badge.setCount(3);
    badge.attention(); // focused: a notification the user already sees asks for nothing
    fake.leave();
    badge.attention();
    badge.setCount(4);
    fake.comeBack();
    stop();
    expect(fake.reports).toEqual([
      { count: 3, urgent: false },
      { count: 3, urgent: true },
      { count: 4, urgent: true },
      { count: 4, urgent: false },
      { count: 0, urgent: false },
    ]);
    expect(fake.titles).toEqual(["(3) Quorvel", "(3) Quorvel", "(4) Quorvel", "(4) Quorvel", "Quorvel"]);
  });
});

// A group of buttons that is one Tab stop (a toolbar): Tab reaches the one used last, the
// arrow keys, Home and End move among them. The hook keeps `tabindex` on the elements
// themselves, so it fits any markup the group renders.

import {
  type FocusEvent,
  type KeyboardEvent,
  type RefObject,
  useCallback,
  useLayoutEffect,
  useRef,
} from "react";

export type Orientation = "horizontal" | "vertical";

/** The item a key moves to from `index` among `count` items; null when the key is not ours. */
export function nextRovingIndex(
  key: string,
  index: number,
  count: number,
  orientation: Orientation = "horizontal",
): number | null {
  if (count === 0) return null;
  const [back, forth] = orientation === "horizontal" ? ["ArrowLeft", "ArrowRight"] : ["ArrowUp", "ArrowDown"];
  if (key === forth) return (index + 1) % count;
  if (key === back) return (index - 1 + count) % count;
  if (key === "Home") return 0;
  if (key === "End") return count - 1;
  return null;
}

const ITEMS = "button:not([disabled]), [role=button]:not([aria-disabled=true])";

function items(group: HTMLElement): HTMLElement[] {
  return [...group.querySelectorAll<HTMLElement>(ITEMS)];
}

export interface RovingGroup {
  onKeyDown(event: KeyboardEvent<HTMLElement>): void;
  onFocus(event: FocusEvent<HTMLElement>): void;
}

export function useRovingTabIndex(
  group: RefObject<HTMLElement | null>,
  orientation: Orientation = "horizontal",
): RovingGroup {
  const current = useRef(0);

  const apply = useCallback(() => {
    const node = group.current;
    if (!node) return;
    const all = items(node);
    if (current.current >= all.length) current.current = Math.max(all.length - 1, 0);
    all.forEach((item, index) => {
      item.tabIndex = index === current.current ? 0 : -1;
    });
  }, [group]);

  // After every render: buttons may have come, gone or been disabled.
  useLayoutEffect(() => apply());

  const onFocus = useCallback(
    (event: FocusEvent<HTMLElement>) => {
      const node = group.current;
      if (!node) return;
      const index = items(node).indexOf(event.target as HTMLElement);
      if (index < 0 || index === current.current) return;
      current.current = index;
      apply();
    },
    [group, apply],
  );

  const onKeyDown = useCallback(
    (event: KeyboardEvent<HTMLElement>) => {
      const node = group.current;
      if (!node || event.altKey || event.ctrlKey || event.metaKey) return;
      const all = items(node);
      const from = all.indexOf(event.target as HTMLElement);
      if (from < 0) return;
      const to = nextRovingIndex(event.key, from, all.length, orientation);
      if (to === null) return;
      event.preventDefault();
      current.current = to;
      apply();
      all[to]?.focus();
    },
    [group, apply, orientation],
  );

  return { onKeyDown, onFocus };
}

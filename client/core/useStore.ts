import { useCallback, useEffect, useMemo, useRef, useSyncExternalStore } from "react";
import type { Store } from "./store";

const whole = <T>(snapshot: T): T => snapshot;

/**
 * Binds a store to a component: the component renders again only when the part of the
 * snapshot that `selector` picks changes (by `isEqual`, identity unless told otherwise).
 * The selector may be a new function on every render and may build a new value on every
 * call: a selection equal to the one shown keeps the shown value, so nothing renders in vain.
 */
export function useStore<T>(store: Store<T>): T;
export function useStore<T, S>(
  store: Store<T>,
  selector: (snapshot: T) => S,
  isEqual?: (a: S, b: S) => boolean,
): S;
export function useStore<T, S>(
  store: Store<T>,
  selector: (snapshot: T) => S = whole as (snapshot: T) => S,
  isEqual: (a: S, b: S) => boolean = Object.is,
): S {
  const subscribe = useCallback((listener: () => void) => store.subscribe(listener), [store]);
  // The selection last rendered, for a new selector's first call to compare against.
  const shown = useRef<{ value: S } | null>(null);
  const getSelection = useMemo(() => {
    let memo: { snapshot: T; selection: S } | null = null;
    return () => {
      const snapshot = store.getSnapshot();
      if (memo && Object.is(memo.snapshot, snapshot)) return memo.selection;
      const next = selector(snapshot);
      const previous = memo ? memo.selection : shown.current?.value;
      const keep = (memo !== null || shown.current !== null) && isEqual(previous as S, next);
      const selection = keep ? (previous as S) : next;
      memo = { snapshot, selection };
      return selection;
    };
  }, [store, selector, isEqual]);
  const value = useSyncExternalStore(subscribe, getSelection, getSelection);
  useEffect(() => {
    shown.current = { value };
  }, [value]);
  return value;
}

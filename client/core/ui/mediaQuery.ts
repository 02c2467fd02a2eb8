import type { Store } from "../store";

const stores = new Map<string, Store<boolean>>();

/**
 * Whether a media query matches, as a store that follows it live; one per query for the
 * page. Without `matchMedia` (a test without a page) it never matches.
 */
export function mediaQueryStore(query: string): Store<boolean> {
  let store = stores.get(query);
  if (!store) {
    store = {
      subscribe(listener) {
        if (typeof matchMedia !== "function") return () => {};
        const list = matchMedia(query);
        list.addEventListener("change", listener);
        return () => list.removeEventListener("change", listener);
      },
      getSnapshot: () => typeof matchMedia === "function" && matchMedia(query).matches,
    };
    stores.set(query, store);
  }
  return store;
}

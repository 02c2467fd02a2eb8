// What the composers hold and have not sent: one draft per channel and one per thread. It
// lives outside the screen's state: a keystroke renders the composer that shows it and
// nothing else, and a channel or thread opened again shows its own draft, not the one written
// somewhere else.
import { draftKeyPrefix } from "@client/core/session";
import { type Store, ValueStore } from "@client/core/store";
import { useStore } from "@client/core/useStore";
import { useCallback, useState } from "react";

const THREAD_PART = "/thread/";

/** The draft key of a thread's reply box; a channel's own composer uses the channel id. */
export function threadDraftKey(channelId: string, parentMessageId: string): string {
  return `${channelId}${THREAD_PART}${parentMessageId}`;
}

/** The channels that hold a draft, in their composer or in one of their threads. */
export function channelsWithDrafts(drafts: ReadonlyMap<string, string>): Set<string> {
  const channels = new Set<string>();
  for (const key of drafts.keys()) {
    const thread = key.indexOf(THREAD_PART);
    channels.add(thread === -1 ? key : key.slice(0, thread));
  }
  return channels;
}

/** Where drafts may be kept between runs; without one they last as long as the store. */
export interface DraftBacking {
  /** The kept drafts by channel id, read once when the store is made. */
  load(): Iterable<readonly [string, string]>;
  /** Told of every change of one draft; "" means it is gone. */
  save(channelId: string, html: string): void;
}

/** The drafts by channel id (the editor's HTML); a channel without a draft is absent. */
export class ComposerDrafts implements Store<ReadonlyMap<string, string>> {
  readonly #drafts: ValueStore<ReadonlyMap<string, string>>;
  #backing: DraftBacking | null;

  constructor(backing: DraftBacking | null = null) {
    this.#backing = backing;
    this.#drafts = new ValueStore<ReadonlyMap<string, string>>(new Map(backing?.load() ?? []));
  }

  /**
   * Another user or workspace: its kept drafts replace the ones shown, which stay where they
   * were kept for when that user or workspace comes back. `null` keeps nothing.
   */
  attach(backing: DraftBacking | null): void {
    this.#backing = backing;
    this.#drafts.set(new Map(backing?.load() ?? []));
  }

  subscribe = (listener: () => void): (() => void) => this.#drafts.subscribe(listener);

  getSnapshot = (): ReadonlyMap<string, string> => this.#drafts.getSnapshot();

  /** The channel's draft, "" when it has none. */
  text(channelId: string): string {
    return this.getSnapshot().get(channelId) ?? "";
  }

  set(channelId: string, html: string): void {
    if (this.text(channelId) === html) return;
    const next = new Map(this.getSnapshot());
    if (html) next.set(channelId, html);
    else next.delete(channelId);
    this.#drafts.set(next);
    this.#backing?.save(channelId, html);
  }

  /** Another session starts: nothing written in the last one stays. */
  clearAll(): void {
    const channels = [...this.getSnapshot().keys()];
    if (channels.length === 0) return;
    this.#drafts.set(new Map());
    for (const channelId of channels) this.#backing?.save(channelId, "");
  }
}

/** The part of local storage a backing uses. */
export type DraftStorage = Pick<Storage, "getItem" | "setItem" | "removeItem" | "key" | "length">;

/**
 * Drafts kept in local storage for one user in one workspace, one key per draft, so that a
 * keystroke writes only the draft it changed. Another user's drafts are under other keys and
 * are never read; signing out removes the user's (see `clearStoredDrafts`).
 */
export function storedDrafts(storage: DraftStorage, userId: string, orgId: string): DraftBacking {
  const prefix = draftKeyPrefix(userId, orgId);
  return {
    load() {
      const kept: [string, string][] = [];
      for (let i = 0; i < storage.length; i++) {
        const key = storage.key(i);
        if (!key?.startsWith(prefix)) continue;
        const html = storage.getItem(key);
        if (html) kept.push([key.slice(prefix.length), html]);
      }
      return kept;
    },
    save(draftKey, html) {
      try {
        if (html) storage.setItem(prefix + draftKey, html);
        else storage.removeItem(prefix + draftKey);
      } catch (error) {
        // A full storage keeps the draft for this run only.
        console.warn("[ComposerDrafts] Could not keep the draft:", error);
      }
    },
  };
}

/**
 * One draft as a composer's text and its setter: kept in `drafts` under `key`, or for as
 * long as the composer lives when no store is given.
 */
export function useDraft(drafts: ComposerDrafts | undefined, key: string): [string, (html: string) => void] {
  const [own] = useState(() => new ComposerDrafts());
  const store = drafts ?? own;
  const html = useStore(store, (all) => all.get(key) ?? "");
  const set = useCallback((next: string) => store.set(key, next), [store, key]);
  return [html, set];
}

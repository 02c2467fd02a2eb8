// What the channel composers hold and have not sent, one draft per channel. It lives outside
// the screen's state: a keystroke renders the composer that shows it and nothing else, and a
// channel opened again shows its own draft, not the one written somewhere else.
import { type Store, ValueStore } from "@client/core/store";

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
  readonly #backing: DraftBacking | null;

  constructor(backing: DraftBacking | null = null) {
    this.#backing = backing;
    this.#drafts = new ValueStore<ReadonlyMap<string, string>>(new Map(backing?.load() ?? []));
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

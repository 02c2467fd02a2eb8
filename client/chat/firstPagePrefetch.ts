// The first page of a channel asked for before the channel can be opened (at start-up the
// address names it while the channel list is still on its way), handed to the store's next
// load. The realtime subscription's catch-up covers whatever was posted after the page.
import type { BootstrapPage } from "./api";
import type { TimelineApi } from "./channelStore";

interface Prefetched {
  channelId: string;
  token: string;
  page: Promise<BootstrapPage>;
}

/** The timeline operations of the chat API, with at most one first page fetched ahead. */
export class FirstPagePrefetch implements TimelineApi {
  #ahead: Prefetched | null = null;

  constructor(private readonly api: TimelineApi) {}

  /** Starts fetching a channel's first page for the next load; replaces an earlier one. */
  prefetch(channelId: string, token: string): void {
    const page = this.api.fetchChannelBootstrap({ channelId, token });
    // A page that failed is not handed on: the load that comes later (once the services answer
    // again) asks afresh. One nobody takes is dropped silently.
    page.catch(() => {
      if (this.#ahead?.page === page) this.#ahead = null;
    });
    this.#ahead = { channelId, token, page };
  }

  /** Drops a page fetched ahead (a session ended, or the channel will not be opened). */
  discard(): void {
    this.#ahead = null;
  }

  /** The next first-page load takes the page fetched ahead when it is the same channel and token. */
  fetchChannelBootstrap: TimelineApi["fetchChannelBootstrap"] = (args) => {
    const ahead = this.#ahead;
    this.#ahead = null;
    if (ahead && ahead.channelId === args.channelId && ahead.token === args.token) return ahead.page;
    return this.api.fetchChannelBootstrap(args);
  };

  fetchOlderChannelMessages: TimelineApi["fetchOlderChannelMessages"] = (args) =>
    this.api.fetchOlderChannelMessages(args);

  fetchChannelMessagesAfterSeq: TimelineApi["fetchChannelMessagesAfterSeq"] = (args) =>
    this.api.fetchChannelMessagesAfterSeq(args);
}

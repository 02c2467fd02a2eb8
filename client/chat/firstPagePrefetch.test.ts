import { describe, expect, it, vi } from "vitest";
import type { BootstrapPage } from "./api";
import type { TimelineApi } from "./channelStore";
import { FirstPagePrefetch } from "./firstPagePrefetch";

function setup() {
  let n = 0;
  const fetchChannelBootstrap = vi.fn<TimelineApi["fetchChannelBootstrap"]>(async () => ({
    messages: [],
    latestSeq: ++n,
  }));
  const api: TimelineApi = {
    fetchChannelBootstrap,
    fetchOlderChannelMessages: vi.fn(),
    fetchChannelMessagesAfterSeq: vi.fn(),
  };
  return { prefetch: new FirstPagePrefetch(api), fetchChannelBootstrap };
}

const seqOf = async (page: Promise<BootstrapPage>) => (await page).latestSeq;

describe("FirstPagePrefetch", () => {
  it("hands the page fetched ahead to the next load of the same channel and token, once", async () => {
    const { prefetch, fetchChannelBootstrap } = setup();
    prefetch.prefetch("A", "tok");
    expect(await seqOf(prefetch.fetchChannelBootstrap({ channelId: "A", token: "tok" }))).toBe(1);
    expect(await seqOf(prefetch.fetchChannelBootstrap({ channelId: "A", token: "tok" }))).toBe(2);
    expect(fetchChannelBootstrap).toHaveBeenCalledTimes(2);
  });

  const misses: Array<[string, { channelId: string; token: string }]> = [
    ["another channel", { channelId: "B", token: "tok" }],
    ["another session", { channelId: "A", token: "tok-2" }],
  ];
  it.each(misses)("drops it for %s, which is fetched afresh", async (_name, args) => {
    const { prefetch } = setup();
    prefetch.prefetch("A", "tok");
    expect(await seqOf(prefetch.fetchChannelBootstrap(args))).toBe(2);
    // The page was for that one load only: A is fetched afresh too.
    expect(await seqOf(prefetch.fetchChannelBootstrap({ channelId: "A", token: "tok" }))).toBe(3);
  });

  it("forgets a discarded page, and a failed one nobody takes raises nothing", async () => {
    const { prefetch, fetchChannelBootstrap } = setup();
    fetchChannelBootstrap.mockRejectedValueOnce(new Error("gone"));
    prefetch.prefetch("A", "tok");
    prefetch.discard();
    await new Promise((r) => setTimeout(r, 0));
    expect(await seqOf(prefetch.fetchChannelBootstrap({ channelId: "A", token: "tok" }))).toBe(1);
  });
});

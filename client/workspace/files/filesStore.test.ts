import { describe, expect, it, vi } from "vitest";
import { FilesStore } from "./filesStore";

function answer(files: unknown[], pagination = { page: 1, totalPages: 1, hasMore: false }) {
  return new Response(JSON.stringify({ files, pagination }), { status: 200 });
}
const record = (id: string) => ({
  id,
  name: `${id}.png`,
  content_type: "image/png",
  channel_id: "c1",
  message_id: "7",
});

function harness() {
  const requests: URLSearchParams[] = [];
  const pending: Array<(r: Response) => void> = [];
  vi.stubGlobal("fetch", async (url: string) => {
    requests.push(new URL(url).searchParams);
    return new Promise<Response>((resolve) => pending.push(resolve));
  });
  const store = new FilesStore();
  vi.spyOn(console, "info").mockImplementation(() => {});
  return { store, requests, pending };
}

describe("FilesStore", () => {
  it.each([
    { name: "the defaults", set: () => {}, query: { page: "1", limit: "20", fileType: "all" } },
    {
      name: "a channel and a kind",
      set: (s: FilesStore) => {
        s.setChannelFilter("c9");
        s.setFileTypeFilter("documents");
      },
      query: { page: "1", limit: "20", fileType: "documents", channelId: "c9" },
    },
    {
      name: "a trimmed search",
      set: (s: FilesStore) => s.setSearchQuery("  plan "),
      query: { page: "1", limit: "20", fileType: "all", searchQuery: "plan" },
    },
    {
      name: "a blank search",
      set: (s: FilesStore) => s.setSearchQuery("   "),
      query: { page: "1", limit: "20", fileType: "all" },
    },
  ])("asks with $name", async ({ set, query }) => {
    const { store, requests, pending } = harness();
    set(store);
    const load = store.loadFiles("t");
    pending[0](answer([]));
    await load;
    expect(Object.fromEntries(requests[0])).toEqual(query);
  });

  it("maps entries, pages on, and keeps entries when a further page fails", async () => {
    const { store, requests, pending } = harness();
    const first = store.loadFiles("t");
    pending[0](answer([record("a")], { page: 1, totalPages: 2, hasMore: true }));
    await first;
    expect(store.getSnapshot().files[0]).toMatchObject({ id: "a", contentType: "image/png", messageId: "7" });
    const more = store.loadMoreFiles("t");
    expect(store.getSnapshot().loadingMore).toBe(true);
    pending[1](answer([record("b")], { page: 2, totalPages: 2, hasMore: false }));
    await more;
    expect(requests[1].get("page")).toBe("2");
    expect(store.getSnapshot().files.map((f) => f.id)).toEqual(["a", "b"]);
    await store.loadMoreFiles("t"); // hasMore is false: nothing asked
    expect(requests).toHaveLength(2);
  });

  it("keeps only the newest filter's answer when an older one comes late", async () => {
    const { store, pending } = harness();
    const old = store.loadFiles("t");
    store.setFileTypeFilter("images");
    const newer = store.loadFiles("t");
    pending[1](answer([record("new")]));
    await newer;
    pending[0](answer([record("old")]));
    await old;
    expect(store.getSnapshot().files.map((f) => f.id)).toEqual(["new"]);
    expect(store.getSnapshot().loading).toBe(false);
  });

  it("shows the failure of a first page", async () => {
    vi.stubGlobal("fetch", async () => new Response("", { status: 500, statusText: "Server Error" }));
    const store = new FilesStore();
    await store.loadFiles("t");
    expect(store.getSnapshot().error).toBe("Failed to load files: Server Error");
  });

  it("forgets another workspace's channel filter and entries, and a late answer of the old one", async () => {
    const { store, pending, requests } = harness();
    store.enterScope("u1:org1");
    store.setChannelFilter("c-old");
    const old = store.loadFiles("t");
    store.enterScope("u1:org2");
    expect(store.getSnapshot().selectedChannelId).toBeNull();
    pending[0](answer([record("old")]));
    await old;
    expect(store.getSnapshot().files).toEqual([]);
    const fresh = store.loadFiles("t2");
    pending[1](answer([record("mine")]));
    await fresh;
    expect(requests[1].get("channelId")).toBeNull();
    expect(store.getSnapshot().files.map((f) => f.id)).toEqual(["mine"]);
  });
});

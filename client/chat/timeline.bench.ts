// @vitest-environment node
// Timeline figures: merging a large first load, one realtime message into a long timeline, the
// list's rows after an older page (derived from scratch and from the rows kept), and the memory
// a long timeline holds. Prints figures only (scripts/bench-timeline).
import v8 from "node:v8";
import vm from "node:vm";
import { dispatchServerMessage } from "@client/realtime/dispatcher";
import { ChatEventHub } from "@client/realtime/events";
import { type ChatMessage, type MessageRecord, toMessage } from "@client/shared/records";
import { bench, describe } from "vitest";
import type { BootstrapPage } from "./api";
import { ChannelStore, type TimelineApi } from "./channelStore";
import type { GroupMarks } from "./view/dayGroups";
import { buildTimelineRows, TimelineRows } from "./view/timelineRows";

const T0 = 1_700_000_000_000;

function records(count: number, firstId = 1): MessageRecord[] {
  return Array.from({ length: count }, (_, i) => {
    const id = firstId + i;
    return {
      id,
      text: `<p>Message number ${id} with a little <strong>formatting</strong> and a few more words in it.</p>`,
      user_id: `user-${id % 7}`,
      timestamp: T0 + id * 1000,
      edited: false,
      deleted: false,
      attachments_agg:
        id % 20 === 0 ? [{ id: `f${id}`, key: `org/f${id}.png`, name: "shot.png", size: 1234 }] : [],
      reactions_agg: id % 5 === 0 ? [{ emoji: "👍", count: 2, userIds: ["user-1", "user-2"] }] : [],
      thread_count: 0,
      thread_participant_ids: [],
      is_bot: false,
    };
  });
}

function storeAnswering(page: BootstrapPage): ChannelStore {
  const api: TimelineApi = {
    fetchChannelBootstrap: async () => page,
    fetchOlderChannelMessages: async () => ({ messages: [] }),
    fetchChannelMessagesAfterSeq: async () => ({ messages: [] }),
  };
  return new ChannelStore(api);
}

function collectGarbage(): () => void {
  v8.setFlagsFromString("--expose-gc");
  return vm.runInNewContext("gc") as () => void;
}

/** Heap held by timelines of 10,000 messages (several held at once, averaged). */
async function heldBytesPer10k(): Promise<number> {
  const gc = collectGarbage();
  const open = async (count: number) => {
    // The page is made inside the request, so that only the store's own state stays reachable.
    const store = new ChannelStore({
      fetchChannelBootstrap: async () => ({ messages: records(count), hasMore: true }),
      fetchOlderChannelMessages: async () => ({ messages: [] }),
      fetchChannelMessagesAfterSeq: async () => ({ messages: [] }),
    });
    await store.bootstrap("c1", "tok", "user-1");
    return store;
  };
  await open(1000);
  const held: ChannelStore[] = [];
  gc();
  const before = v8.getHeapStatistics().used_heap_size;
  for (let i = 0; i < 3; i++) held.push(await open(10_000));
  gc();
  const after = v8.getHeapStatistics().used_heap_size;
  if (held.some((store) => store.getSnapshot().messages.size !== 10_000)) throw new Error("store not filled");
  return (after - before) / held.length;
}

const bootstrapPage: BootstrapPage = { messages: records(5000), hasMore: true, latestSeq: 5000 };

describe("channel timeline", async () => {
  const held = await heldBytesPer10k();
  console.log(`memory held by a timeline of 10,000 messages: ${(held / 1024 / 1024).toFixed(1)} MiB`);

  bench("merge a 5,000-message first load", async () => {
    await storeAnswering(bootstrapPage).bootstrap("c1", "tok", "user-1");
  });

  const live = storeAnswering({ messages: records(10_000), hasMore: true });
  await live.bootstrap("c1", "tok", "user-1");
  const hub = new ChatEventHub();
  hub.on("message", () => {});
  const context = { timeline: live, unknownTypes: new Set<string>() };
  let nextId = 10_001;

  bench("one realtime message frame into a timeline of 10,000 messages", () => {
    const [message] = records(1, nextId++);
    dispatchServerMessage(JSON.stringify({ type: "message", channelId: "c1", message }), hub, context);
  });

  bench("one realtime edit frame in a timeline of 10,000 messages", () => {
    const id = 1 + (nextId % 10_000);
    const frame = { type: "message-edited", channelId: "c1", message: { id, text: "<p>edited</p>" } };
    dispatchServerMessage(JSON.stringify(frame), hub, context);
  });
});

describe("timeline rows after an older page of 50 reaches 4,950 shown messages", () => {
  // Every tenth message is a call's start or end, so that pairing has work to do.
  const history: ChatMessage[] = records(5000).map((record) => {
    const message = toMessage(record, "user-1");
    const n = Number(message.id);
    if (n % 10 === 0) return { ...message, text: "Started a video call" };
    if (n % 10 === 3) return { ...message, text: "Call ended" };
    return message;
  });
  const shown = history.slice(50);
  const marks = (boundary: string): GroupMarks => ({
    pinned: new Set(),
    bookmarked: new Set(),
    boundaries: new Set([boundary]),
  });

  bench("derived from scratch", () => {
    buildTimelineRows(history, marks(shown[0].id));
  });

  // The same deriver, alternately shown the history with and without its oldest page.
  const kept = new TimelineRows();
  kept.derive(shown, marks(shown[0].id));
  let withPage = true;
  bench("derived from the rows kept", () => {
    kept.derive(withPage ? history : shown, marks(shown[0].id));
    withPage = !withPage;
  });
});

import { type ChatMessage, type MessageRecord, toMessage } from "@client/shared/records";
import { describe, expect, it } from "vitest";
import { type CoveredRange, correctionsFor } from "./reconcile";

const me = "me";
const msg = (id: number, extra: Partial<MessageRecord> = {}): ChatMessage =>
  toMessage({ id, text: `m${id}`, user_id: "u2", timestamp: 1000 + id, ...extra }, me);
const local = (cid: string): ChatMessage => ({
  ...toMessage({ id: `temp-${cid}`, text: "mine", user_id: me, timestamp: 5000 }, me),
  clientMessageId: cid,
  _optimistic: true,
});
const reaction = (emoji: string, userIds: string[]) => ({ emoji, count: userIds.length, userIds });

describe("corrections of a re-read page", () => {
  const all: CoveredRange = { from: 0, to: 100 };
  const cases: Array<
    [string, ChatMessage[], ChatMessage[], CoveredRange, { edits: string[]; deletions: string[] }]
  > = [
    ["nothing changed", [msg(1), msg(2)], [msg(1), msg(2)], all, { edits: [], deletions: [] }],
    [
      "an edit",
      [msg(1), msg(2)],
      [msg(1), msg(2, { text: "better", edited: true })],
      all,
      { edits: ["2"], deletions: [] },
    ],
    [
      "a deletion the page shows as deleted",
      [msg(1), msg(2)],
      [msg(1, { text: "", deleted: true }), msg(2)],
      all,
      { edits: [], deletions: ["1"] },
    ],
    [
      "a message the page lacks",
      [msg(1), msg(2), msg(3)],
      [msg(1), msg(3)],
      all,
      { edits: [], deletions: ["2"] },
    ],
    [
      "an empty last page: every shown message is gone",
      [msg(1), msg(2)],
      [],
      all,
      { edits: [], deletions: ["1", "2"] },
    ],
    [
      "below the covered range nothing is judged, absent or not",
      [msg(1), msg(5), msg(6)],
      [msg(5, { text: "new" }), msg(6)],
      { from: 5, to: 6 },
      { edits: ["5"], deletions: [] },
    ],
    [
      "above the range neither (newer messages are the catch-up's)",
      [msg(5), msg(9)],
      [msg(5)],
      { from: 0, to: 8 },
      { edits: [], deletions: [] },
    ],
    [
      "a message shown as deleted that the page still has as deleted stays",
      [msg(1, { text: "", deleted: true })],
      [msg(1, { text: "", deleted: true })],
      all,
      { edits: [], deletions: [] },
    ],
    [
      "entries of this client are never judged",
      [msg(1), local("c1")],
      [msg(1)],
      all,
      { edits: [], deletions: [] },
    ],
    [
      "messages on the page that are not shown are no correction",
      [msg(2)],
      [msg(1), msg(2), msg(3)],
      all,
      { edits: [], deletions: [] },
    ],
    [
      "reactions in another order are the same",
      [msg(1, { reactions_agg: [reaction("a", ["u2"]), reaction("b", ["u3", me])] })],
      [msg(1, { reactions_agg: [reaction("b", [me, "u3"]), reaction("a", ["u2"])] })],
      all,
      { edits: [], deletions: [] },
    ],
    [
      "a reaction, a reply, a file or a poll that changed",
      [msg(1), msg(2), msg(3), msg(4)],
      [
        msg(1, { reactions_agg: [reaction("a", ["u2"])] }),
        msg(2, { thread_count: 1, thread_participant_ids: ["u3"] }),
        msg(3, { attachments_agg: [{ id: "f1", key: "k", transcode_status: "ready" }] }),
        msg(4, { poll_data: { options: [{ id: "o1", votes: [me], voters: [] }] } }),
      ],
      all,
      { edits: ["1", "2", "3", "4"], deletions: [] },
    ],
  ];
  it.each(cases)("%s", (_name, shown, page, range, expected) => {
    const correction = correctionsFor(shown, page, range);
    expect({
      edits: correction.edits.map((m) => m.id),
      deletions: correction.deletions,
    }).toEqual(expected);
    for (const edit of correction.edits) expect(edit).toEqual(page.find((m) => m.id === edit.id));
  });

  it("keeps the shown order of reactions in an edit", () => {
    const shown = msg(1, { reactions_agg: [reaction("b", ["u3"]), reaction("a", ["u2"])] });
    const fresh = msg(1, { reactions_agg: [reaction("a", ["u2", "u4"]), reaction("b", ["u3"])] });
    const [edit] = correctionsFor([shown], [fresh], all).edits;
    expect(edit.reactions.map((r) => [r.emoji, r.count])).toEqual([
      ["b", 1],
      ["a", 2],
    ]);
  });
});

import type { PollData } from "@client/shared/records";
import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { MessageBlocks } from "./MessageBlocks";
import { MrkdwnText } from "./mrkdwn";
import { othersTitle, parsePollLine } from "./poll";
import { votePoll } from "./voteAction";

function draw(blocks: unknown, pollData?: PollData, onAction = vi.fn()) {
  const view = render(
    <MessageBlocks blocks={blocks} pollData={pollData} currentUserId="me" onAction={onAction} />,
  );
  return view.container.querySelector(".message-blocks") as HTMLElement;
}

const mrkdwn = (text: string) => ({ type: "mrkdwn", text });
const plain = (text: string) => ({ type: "plain_text", text });

describe("blocks as a reader sees them", () => {
  it.each<[string, unknown[], (card: HTMLElement) => void]>([
    [
      "unknown block and element types draw nothing, an empty card remains",
      [
        { type: "carousel", text: plain("x") },
        { type: "actions", elements: [{ type: "slider" }] },
      ],
      (card) => {
        expect(card.querySelector('[data-block-type="carousel"]')?.textContent).toBe("");
        expect(card.querySelector('[data-block-type="actions"]')?.childNodes[0]?.childNodes).toHaveLength(0);
      },
    ],
    [
      "missing fields draw nothing rather than failing",
      [{ type: "section" }, { type: "image" }, { type: "context" }, { type: "header", text: 5 }, null, "x"],
      (card) => expect(card.textContent).toBe(""),
    ],
    [
      "hostile text stays text",
      [
        { type: "section", text: plain('<img src=x onerror="window.pwned=1">') },
        { type: "section", text: mrkdwn("<b>bold</b> <script>window.pwned=1</script>") },
      ],
      (card) => {
        expect(card.querySelector("img, script, b")).toBeNull();
        expect(card.textContent).toContain('<img src=x onerror="window.pwned=1">');
        expect(card.textContent).toContain("<script>window.pwned=1</script>");
      },
    ],
    [
      "only http and https become links and images",
      [
        { type: "section", text: mrkdwn("<javascript:alert(1)|click> and <https://ok.test/a|fine>") },
        { type: "image", image_url: "javascript:alert(1)", alt_text: "bad" },
        { type: "image", image_url: "https://img.test/p.png", alt_text: "good", title: plain("Caption") },
        {
          type: "actions",
          elements: [
            { type: "button", text: plain("Evil"), url: "data:text/html,<script>1</script>" },
            { type: "button", text: plain("Open"), url: "https://ok.test/b", style: "primary" },
          ],
        },
        { type: "context", elements: [{ type: "image", image_url: "file:///etc/passwd", alt_text: "f" }] },
      ],
      (card) => {
        expect(
          [...card.querySelectorAll("a")].map((a) => [a.textContent, a.getAttribute("href"), a.target]),
        ).toEqual([
          ["fine", "https://ok.test/a", "_blank"],
          ["Open", "https://ok.test/b", "_blank"],
        ]);
        expect([...card.querySelectorAll("img")].map((img) => img.getAttribute("src"))).toEqual([
          "https://img.test/p.png",
        ]);
        expect(card.querySelector("figcaption")?.textContent).toBe("Caption");
        expect(card.textContent).toContain("<javascript:alert(1)|click>");
        expect(card.textContent).toContain("Evil");
      },
    ],
    [
      "fields split into a term and a value; placeholders for the widgets not built",
      [
        {
          type: "section",
          fields: [mrkdwn("*Status:*\nDone"), mrkdwn("plain field")],
          accessory: { type: "datepicker" },
        },
        { type: "actions", elements: [{ type: "static_select" }] },
        { type: "input", label: plain("Name"), hint: plain("Your name") },
        { type: "input", label: plain("Note"), optional: true },
        { type: "divider" },
      ],
      (card) => {
        expect(card.textContent).toContain("StatusDone");
        expect(card.textContent).toContain("[Date picker - not yet implemented]");
        expect(card.textContent).toContain("[Select menu - not yet implemented]");
        expect(card.textContent).toContain("Name *Your name[Input field - not yet implemented]");
        expect(card.textContent).toContain("Note[Input field");
        expect(card.querySelector("hr")).not.toBeNull();
      },
    ],
    [
      "an app message: header as title line, first text section as title, actions below a rule",
      [
        { type: "header", text: plain("GitHub") },
        { type: "section", text: mrkdwn("PR merged") },
        { type: "actions", elements: [{ type: "button", text: plain("Ack"), action_id: "ack" }] },
      ],
      (card) => {
        expect(card.querySelector('[data-part="app-title"]')?.textContent).toBe("GitHub");
        expect(card.querySelector('[data-block-type="header"]')).toBeNull();
        expect(card.querySelector('[data-block-type="section"] .font-semibold')?.textContent).toBe(
          "PR merged",
        );
        expect(card.querySelector('[data-block-type="actions"]')?.className).toContain("border-t");
      },
    ],
  ])("%s", (_, blocks, check) => {
    check(draw(blocks));
    expect((window as { pwned?: number }).pwned).toBeUndefined();
  });
});

function voters(n: number) {
  return Array.from({ length: n }, (_, i) => ({ userId: `u${i}`, firstName: `F${i}`, lastName: `L${i}` }));
}

describe("polls", () => {
  it.each([
    ["▓▓▓▓░░░░░░ 40% (2 votes)", 4, 10, 40, 2],
    ["▓▓▓▓▓▓▓▓▓▓ 100% (1 vote)", 10, 10, 100, 1],
    ["no bar", 0, 0, 0, 0],
  ])("reads %j into cells, percentage and count", (line, filled, cells, percent, count) => {
    const tally = parsePollLine(line);
    expect([tally.cells.filter(Boolean).length, tally.cells.length, tally.percent, tally.count]).toEqual([
      filled,
      cells,
      percent,
      count,
    ]);
  });

  it("names the voters beyond five: all of them up to ten voters in all, else a count", () => {
    expect(othersTitle(voters(8))).toBe("F5 L5, F6 L6, F7 L7");
    expect(othersTitle(voters(12))).toBe("7 others");
  });

  const pollBlocks = [
    { type: "header", text: plain("Where?") },
    {
      type: "section",
      block_id: "poll_option_1",
      text: mrkdwn("Lisbon\n▓▓▓▓▓▓▓▓▓▓ 100% (1 votes)"),
      accessory: { type: "button", action_id: "poll_vote_1", value: "1", text: plain("Vote") },
    },
    {
      type: "section",
      block_id: "poll_option_2",
      text: mrkdwn("Berlin\n░░░░░░░░░░ 0% (0 votes)"),
      accessory: { type: "button", action_id: "poll_vote_2", value: "2", text: plain("Vote") },
    },
  ];
  const pollData = {
    options: [
      { id: "1", votes: ["me", ...voters(11).map((v) => v.userId)], voters: voters(12) },
      { id: "2", votes: [], voters: [] },
    ],
  };

  it("draws option rows with cells, the re-rendered tally, five voters and a chip, and Voted", () => {
    const card = draw(pollBlocks, pollData);
    const rows = card.querySelectorAll('[data-part="poll-option"]');
    expect(rows).toHaveLength(2);
    expect(rows[0].querySelectorAll("[data-filled]")).toHaveLength(10);
    expect(rows[0].querySelector('[data-part="tally"]')?.textContent).toBe("100% (1 vote)");
    expect(rows[0].querySelectorAll('[data-part="voters"] > [title]')).toHaveLength(6);
    expect(rows[0].querySelector('[title="7 others"]')?.textContent).toBe("+7");
    expect(rows[0].querySelector("button")?.textContent).toBe("Voted");
    expect(rows[1].querySelector("button")?.textContent).toBe("Vote");
  });

  it("a failed vote goes back to idle with its error shown and never passes through success", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const states: string[] = [];
    let fail!: (error: Error) => void;
    const onAction = vi.fn(() => new Promise<void>((_, reject) => (fail = reject)));
    vi.spyOn(console, "error").mockImplementation(() => {});
    const card = draw(pollBlocks, pollData, onAction);
    const button = card.querySelectorAll("button")[1];
    await userEvent.click(button);
    expect(onAction).toHaveBeenCalledWith("poll_vote_2", "2");
    states.push(button.disabled ? "loading" : "idle");
    await act(async () => fail(new Error("Failed to vote in poll")));
    states.push(
      button.querySelector('[aria-label="Done"]') ? "success" : button.disabled ? "loading" : "idle",
    );
    expect(states).toEqual(["loading", "idle"]);
    expect(screen.getByRole("alert").textContent).toBe("Failed to vote in poll");
    vi.useRealTimers();
  });

  it("a vote writes copies of the answer into the stored message, and fails without a token", async () => {
    const answer = { blocks: [{ type: "divider" }], pollData: { options: [] } };
    const store = { updateMessage: vi.fn() };
    const api = { votePoll: vi.fn(async () => answer) };
    vi.spyOn(console, "error").mockImplementation(() => {});
    await votePoll({ api, store, token: "t", channelId: "c", messageId: "m" }, "poll_vote_1", "1");
    expect(api.votePoll).toHaveBeenCalledWith({
      messageId: "m",
      actionId: "poll_vote_1",
      value: "1",
    });
    const [, , patch] = store.updateMessage.mock.calls[0];
    expect(patch).toEqual(answer);
    expect(patch.blocks).not.toBe(answer.blocks);
    await expect(
      votePoll({ api, store, token: null, channelId: "c", messageId: "m" }, "poll_vote_1", "1"),
    ).rejects.toThrow("Your session expired. Please sign in again.");
    expect(console.error).toHaveBeenCalledWith("Failed to handle block action:", expect.any(Error));
  });
});

describe("mrkdwn", () => {
  const html = (text: string) => render(<MrkdwnText text={text} />).container.innerHTML;
  it.each([
    ["code wins over bold inside it", "`*x*` and *y*", "<code", "*x*</code> and <strong>y</strong>"],
    [
      "a labelled link, and a bare one",
      "<https://a.test|A> <http://b.test>",
      ">A</a> <a",
      ">http://b.test</a>",
    ],
    ["a link's label keeps its stars", "<https://a.test|*no*>", ">*no*</a>", ""],
    [
      "double and single stars, underscores, tildes",
      "**b** _i_ ~s~",
      "<strong>b</strong> <em>i</em>",
      "<s>s</s>",
    ],
    ["markers need a character inside", "** __ ~~", "** __ ~~", ""],
  ])("%s", (_, text, first, second) => {
    const out = html(text);
    expect(out).toContain(first);
    expect(out).toContain(second);
  });

  it("groups bullets and quotes, and draws a bar line", () => {
    const { container } = render(<MrkdwnText text={"- a\n- b\n> c\nplain\n▓▓░ 50% (1 vote)"} />);
    expect([...container.querySelectorAll("ul > li")].map((li) => li.textContent)).toEqual(["a", "b"]);
    expect(container.querySelector("blockquote")?.textContent).toBe("c");
    const bar = container.querySelector(".mrkdwn-bar");
    expect(bar?.querySelector(".text-signal")?.textContent).toBe("▓▓");
    expect(bar?.querySelector("small")?.textContent).toBe(" 50% (1 vote)");
  });
});

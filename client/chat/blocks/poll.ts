// The poll conventions of the blocks the chat service writes.

import { fullNameOf } from "@client/shared/avatar";

export const POLL_OPTION_PREFIX = "poll_option_";
export const POLL_VOTE_PREFIX = "poll_vote_";

export interface PollTally {
  /** One entry per bar cell: true for "▓", false for "░". */
  cells: boolean[];
  percent: number;
  count: number;
}

/** The second line of an option's text: the bar cells, then the percentage and the count. */
export function parsePollLine(line: string): PollTally {
  const bar = /^\s*([▓░]*)/.exec(line)?.[1] ?? "";
  const cells = [...bar].map((cell) => cell === "▓");
  const numbers = line
    .slice(line.indexOf(bar) + bar.length)
    .match(/\d+(?:\.\d+)?/g)
    ?.map(Number) ?? [0, 0];
  return { cells, percent: numbers[0] ?? 0, count: Math.trunc(numbers[1] ?? 0) };
}

export function tallyText(tally: Pick<PollTally, "percent" | "count">): string {
  return `${tally.percent}% (${tally.count} ${tally.count === 1 ? "vote" : "votes"})`;
}

export interface VoterLike {
  firstName: string;
  lastName: string;
}

/** The tooltip of the chip for the voters beyond the first five. */
export function othersTitle(voters: readonly VoterLike[], shown = 5): string {
  const rest = voters.slice(shown);
  if (voters.length <= 10) return rest.map(fullNameOf).join(", ");
  return `${rest.length} others`;
}

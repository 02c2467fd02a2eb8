// What the poll dialog checks before it asks the service for a poll.

export const POLL_QUESTION_MAX = 200;
export const POLL_OPTION_MAX = 100;
export const POLL_MIN_OPTIONS = 2;
export const POLL_MAX_OPTIONS = 10;

export type PollRequest = { ok: true; question: string; options: string[] } | { ok: false; error: string };

/** The trimmed question and the non-empty options, in order and as typed; or the first problem. */
export function pollRequest(question: string, options: readonly string[]): PollRequest {
  const trimmed = question.trim();
  if (!trimmed) return { ok: false, error: "Please enter a question" };
  const kept = options.filter((option) => option.trim() !== "");
  if (kept.length < POLL_MIN_OPTIONS) return { ok: false, error: "Please provide at least 2 options" };
  return { ok: true, question: trimmed, options: kept };
}

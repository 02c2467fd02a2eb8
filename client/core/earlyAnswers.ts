// Answers asked for before anyone reads them: at start the client sends the workspace screen's
// first reads beside the access check and the screen's download, and the screen's own request
// for the same address and token takes the answer instead of asking again.

interface Early {
  token: string;
  at: number;
  /** The answer when it was a 2xx; null otherwise, so that the reader asks afresh. */
  answer: Promise<Response | null>;
}

/** An answer older than this is not handed on: the reader asks the services again. */
export const EARLY_ANSWER_MAX_AGE_MS = 10_000;

const early = new Map<string, Early>();

/**
 * Sends a GET now for a reader that comes later; yields a copy of its 2xx answer (null for
 * any other outcome) for the caller's own look at it. A second ask for the same address waits
 * for the first.
 */
export function askEarly(url: string, token: string): Promise<Response | null> {
  let entry = early.get(url);
  if (!entry || entry.token !== token) {
    const answer = fetch(url, { headers: { Authorization: `Bearer ${token}` } }).then(
      (response) => (response.ok ? response : null),
      () => null,
    );
    entry = { token, at: Date.now(), answer };
    early.set(url, entry);
  }
  return entry.answer.then((response) => response?.clone() ?? null);
}

/** The answer sent early for this GET, once: null when there is none for this token or it is too old. */
export function takeEarly(url: string, token: string | null): Promise<Response | null> | null {
  const entry = early.get(url);
  if (!entry) return null;
  early.delete(url);
  if (!token || entry.token !== token || Date.now() - entry.at > EARLY_ANSWER_MAX_AGE_MS) return null;
  return entry.answer;
}

/** Drops every answer not taken yet (a session ended). */
export function dropEarly(): void {
  early.clear();
}

// The moment the first screen has painted what the reader came for (a channel's rows). Work the
// first screen does not show (the rich-text editor, prefetches) waits for it, so its downloads
// and its parsing do not stand between the start and those rows.

// A first screen without a channel (a board, the feed) has no rows to mark; what waits for the
// paint starts this long after it was first asked for instead.
const LONGEST_WAIT_MS = 3000;

let painted = false;
let bound: ReturnType<typeof setTimeout> | undefined;
const waiting = new Set<() => void>();

/** Whether the first screen has painted. */
export function firstScreenPainted(): boolean {
  return painted;
}

/** Told by the view that paints the first screen, once its rows are on screen; later calls do nothing. */
export function markFirstScreenPainted(): void {
  if (painted) return;
  painted = true;
  clearTimeout(bound);
  const runs = [...waiting];
  waiting.clear();
  for (const run of runs) run();
}

/** Runs `run` once the first screen has painted (at once if it has); the result cancels it. */
export function afterFirstScreenPaint(run: () => void): () => void {
  if (painted) {
    run();
    return () => undefined;
  }
  waiting.add(run);
  bound ??= setTimeout(markFirstScreenPainted, LONGEST_WAIT_MS);
  return () => waiting.delete(run);
}

/** Calls `run` after the next frame has been painted. */
export function afterNextPaint(run: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const frame = requestAnimationFrame(() => {
    timer = setTimeout(run, 0);
  });
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}

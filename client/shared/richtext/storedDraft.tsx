// An open editor bound to a stored text that others can change while it is open: the user's
// draft is never replaced by their change; the notice names who changed it and offers the choice.
import { Button } from "@client/core/ui/Button";
import { useEffect, useRef, useState } from "react";
import {
  type DraftState,
  editDraft,
  isDirty,
  keepYours,
  type SameText,
  startDraft,
  storedChanged,
  takeTheirs,
} from "./draftConflict";

export interface StoredDraftOptions {
  same?: SameText;
  /** While true (a save of the draft is on its way), changes of the stored text wait. */
  paused?: boolean;
  /** The stored text was taken over because the draft held nothing of the user's own. */
  onFollow?: (stored: string) => void;
}

/** `changedBy` names whoever made the latest change of `stored`. */
export function useStoredDraft(stored: string, changedBy: string, options: StoredDraftOptions = {}) {
  const [state, setState] = useState<DraftState>(() => startDraft(stored));
  const latest = useRef({ state, changedBy, options });
  latest.current = { state, changedBy, options };
  const paused = options.paused ?? false;

  useEffect(() => {
    if (paused) return;
    const { state: current, changedBy: by, options: opts } = latest.current;
    const next = storedChanged(current, stored, by, opts.same);
    if (next === current) return;
    setState(next);
    if (!isDirty(current, opts.same)) opts.onFollow?.(stored);
  }, [stored, paused]);

  return {
    draft: state.draft,
    theirs: state.theirs,
    setDraft: (draft: string) => setState((s) => editDraft(s, draft)),
    takeTheirs: () => setState(takeTheirs),
    keepYours: () => setState(keepYours),
    /** Starts over from `text` (after a save, or a cancel). */
    restart: (text: string) => setState(startDraft(text)),
  };
}

/**
 * "Changed by …" with the two choices. The sentence stands in a polite live region that is
 * always present, so a screen reader hears it once when it appears.
 */
export function ChangedNotice(props: { theirs: DraftState["theirs"]; onKeep(): void; onTake(): void }) {
  const { theirs } = props;
  return (
    <div
      className={theirs ? "flex flex-wrap items-center gap-2 rounded-md bg-secondary px-2 py-1 text-xs" : ""}
    >
      <p role="status" className={theirs ? "flex-1" : "sr-only"}>
        {theirs ? `Changed by ${theirs.by}. Keep yours or use theirs.` : ""}
      </p>
      {theirs ? (
        <>
          <Button size="sm" variant="outline" onClick={props.onKeep}>
            Keep yours
          </Button>
          <Button size="sm" variant="outline" onClick={props.onTake}>
            Use theirs
          </Button>
        </>
      ) : null}
    </div>
  );
}

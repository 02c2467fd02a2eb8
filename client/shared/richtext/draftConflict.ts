// An open editor's draft against the stored text it was started from. A change of the stored
// text from elsewhere is taken over only while the draft holds nothing of the user's own;
// otherwise the draft stays and the other text waits beside it until the user chooses.

export interface StoredChange {
  text: string;
  /** Who made the change, as the notice names them. */
  by: string;
}

export interface DraftState {
  /** The stored text the draft was last brought up to date with. */
  base: string;
  draft: string;
  /** A stored text that arrived while the draft held changes of its own, until a choice. */
  theirs: StoredChange | null;
}

/** Two texts are the same when equal, or when both are blank (an empty editor holds "<p></p>"). */
export type SameText = (a: string, b: string) => boolean;

const strictlySame: SameText = (a, b) => a === b;

export function startDraft(stored: string): DraftState {
  return { base: stored, draft: stored, theirs: null };
}

export function editDraft(state: DraftState, draft: string): DraftState {
  return draft === state.draft ? state : { ...state, draft };
}

/** Whether the draft holds changes of the user's own. */
export function isDirty(state: DraftState, same: SameText = strictlySame): boolean {
  return !same(state.draft, state.base);
}

/** The stored text changed elsewhere (`by` made it). */
export function storedChanged(
  state: DraftState,
  stored: string,
  by: string,
  same: SameText = strictlySame,
): DraftState {
  if (same(stored, state.theirs?.text ?? state.base)) return state;
  // Nothing of the user's own to keep: the editor follows.
  if (!isDirty(state, same)) return startDraft(stored);
  // Back to what the draft started from, or the same text the user wrote: nothing to choose.
  if (same(stored, state.base) || same(stored, state.draft)) return { ...state, base: stored, theirs: null };
  return { ...state, theirs: { text: stored, by } };
}

/** "Use theirs": the draft becomes the other text. */
export function takeTheirs(state: DraftState): DraftState {
  return state.theirs ? startDraft(state.theirs.text) : state;
}

/** "Keep yours": the other text is seen and set aside; saving stores the draft over it. */
export function keepYours(state: DraftState): DraftState {
  return state.theirs ? { base: state.theirs.text, draft: state.draft, theirs: null } : state;
}

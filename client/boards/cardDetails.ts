// The card details of an open dialog: the last server answer with the pending
// changes laid over it, so late or out-of-order answers never drop a pending change
// or keep a failed one.
import { errorText } from "@client/core/request";
import type { Store } from "@client/core/store";
import { TasksApi } from "./api";
import { InOrder } from "./inOrder";
import type { TaskCardDetails, TaskChecklist, TaskLabel } from "./types";

export type DetailsChange = (details: TaskCardDetails) => TaskCardDetails;

export const OPTIMISTIC_PREFIX = "optimistic-";
export const isOptimistic = (id: string): boolean => id.startsWith(OPTIMISTIC_PREFIX);

/** A created checklist shows up in a reload this long after its optimistic copy at most. */
export const DUPLICATE_WINDOW_MS = 30_000;
export const LABEL_COLORS = ["#3d7a57", "#0c66e4", "#f5cd47", "#f87168", "#9f8fef", "#579dff"] as const;

export function nextPosition(siblings: readonly { position: number }[]): number {
  if (siblings.length === 0) return 1024;
  return Math.max(...siblings.map((s) => s.position)) + 1024;
}

export function checklistPercent(checklist: TaskChecklist): number {
  if (checklist.items.length === 0) return 0;
  return Math.round((checklist.items.filter((i) => i.checked).length / checklist.items.length) * 100);
}

/** Empty when, without markup and non-breaking spaces, only white space is left. */
export function isBlankRichText(html: string | null | undefined): boolean {
  if (!html) return true;
  const text = html
    .replace(/<[^>]*>/g, "")
    .replace(/&nbsp;|&#160;|\u00a0/g, "")
    .trim();
  return text.length === 0;
}

/** Two descriptions are the same when equal or both empty (null, "" and "<p></p>" alike). */
export function sameDescription(a: string, b: string): boolean {
  return a === b || (isBlankRichText(a) && isBlankRichText(b));
}

/** The service's copy of an optimistic checklist, once a reload shows it. */
export function isMatchingChecklist(candidate: TaskChecklist, optimistic: TaskChecklist): boolean {
  return (
    !isOptimistic(candidate.id) &&
    candidate.title === optimistic.title &&
    candidate.createdBy === optimistic.createdBy &&
    candidate.createdAt >= optimistic.createdAt - DUPLICATE_WINDOW_MS
  );
}

const WORDS = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"];
const UNITS: [string, number][] = [
  ["year", 365 * 86_400_000],
  ["month", 30 * 86_400_000],
  ["week", 7 * 86_400_000],
  ["day", 86_400_000],
  ["hour", 3_600_000],
  ["minute", 60_000],
];

/** Time since `timestamp` in words for the past: "five minutes ago". */
export function timeAgo(timestamp: number, now = Date.now()): string {
  const elapsed = Math.max(0, now - timestamp);
  for (const [unit, size] of UNITS) {
    const count = Math.floor(elapsed / size);
    if (count >= 1) return `${WORDS[count] ?? count} ${unit}${count === 1 ? "" : "s"} ago`;
  }
  return "less than a minute ago";
}

export interface DetailsState {
  server: TaskCardDetails | null;
  shown: TaskCardDetails | null;
  loading: boolean;
  error: string | null;
  creatingChecklist: boolean;
}

export interface DetailsContext {
  cardId: string;
  boardId: string;
  userId: string;
}

type Api = Pick<
  typeof TasksApi,
  | "getCardDetails"
  | "addLabel"
  | "removeLabel"
  | "createChecklist"
  | "renameChecklist"
  | "deleteChecklist"
  | "addChecklistItem"
  | "updateChecklistItem"
  | "deleteChecklistItem"
  | "attachFile"
  | "removeAttachment"
  | "addComment"
  | "deleteComment"
>;

export class CardDetailsController implements Store<DetailsState> {
  #state: DetailsState = { server: null, shown: null, loading: false, error: null, creatingChecklist: false };
  #pending: { number: number; change: DetailsChange }[] = [];
  #changeCounter = 0;
  #idCounter = 0;
  #loadNumber = 0;
  #listeners = new Set<() => void>();
  // Comments and checklist items are sent one after another: the service orders them by arrival.
  #creations = new InOrder();

  constructor(
    public context: DetailsContext,
    private readonly api: Api = TasksApi,
    private readonly now: () => number = Date.now,
  ) {}

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };
  getSnapshot = (): DetailsState => this.#state;

  #set(next: Partial<DetailsState>) {
    this.#state = { ...this.#state, ...next };
    for (const listener of this.#listeners) listener();
  }
  #overlay(server: TaskCardDetails | null): TaskCardDetails | null {
    if (!server) return null;
    return this.#pending.reduce((details, p) => p.change(details), server);
  }

  optimisticId(kind: "checklist" | "checklist-item" | "label" | "comment"): string {
    this.#idCounter += 1;
    return `${OPTIMISTIC_PREFIX}${kind}-${this.now()}-${this.#idCounter}`;
  }

  /** Loads the details; `fresh` (a new card) also forgets pending changes. */
  async load(fresh: boolean): Promise<void> {
    const number = ++this.#loadNumber;
    if (fresh) {
      this.#pending = [];
      this.#set({ server: null, shown: null });
    }
    this.#set({ loading: true, error: null });
    try {
      const { details } = await this.api.getCardDetails(this.context.cardId);
      // An older reload answering late never replaces newer details.
      if (number !== this.#loadNumber) return;
      this.#set({ server: details, shown: this.#overlay(details), loading: false });
    } catch (error) {
      if (number !== this.#loadNumber) return;
      this.#set({ loading: false, error: errorText(error, "Failed to load card details") });
    }
  }

  async run(request: () => Promise<{ details: TaskCardDetails }>, change?: DetailsChange): Promise<boolean> {
    const base = this.#state.shown;
    const number = ++this.#changeCounter;
    this.#set({ error: null });
    if (change && base) {
      this.#pending.push({ number, change });
      this.#set({ shown: this.#state.server ? this.#overlay(this.#state.server) : change(base) });
    }
    const drop = () => {
      this.#pending = this.#pending.filter((p) => p.number !== number);
    };
    try {
      const { details } = await request();
      drop();
      this.#set({ server: details, shown: this.#overlay(details) });
      return true;
    } catch (error) {
      drop();
      if (change && base) this.#set({ shown: this.#state.server ? this.#overlay(this.#state.server) : base });
      this.#set({ error: errorText(error, "Something went wrong") });
      return false;
    }
  }

  // Commands.
  addLabel(labelId: string) {
    const { cardId } = this.context;
    return this.run(
      () => this.api.addLabel(cardId, { labelId }),
      (d) => {
        const label = d.availableLabels.find((l) => l.id === labelId);
        if (!label || d.labels.some((l) => l.id === labelId)) return d;
        return { ...d, labels: [...d.labels, label] };
      },
    );
  }
  createLabel(name: string, color: string) {
    const { cardId, boardId, userId } = this.context;
    const now = this.now();
    const label: TaskLabel = {
      id: this.optimisticId("label"),
      boardId,
      name,
      color,
      createdBy: userId,
      createdAt: now,
      updatedAt: now,
    };
    return this.run(
      () => this.api.addLabel(cardId, { name, color }),
      (d) => ({ ...d, labels: [...d.labels, label], availableLabels: [...d.availableLabels, label] }),
    );
  }
  removeLabel(labelId: string) {
    const { cardId } = this.context;
    return this.run(
      () => this.api.removeLabel(cardId, labelId),
      (d) => ({ ...d, labels: d.labels.filter((l) => l.id !== labelId) }),
    );
  }

  /** One creation at a time; answers false when one is already running. */
  async addChecklist(): Promise<boolean> {
    if (this.#state.creatingChecklist) return false;
    const { cardId, userId } = this.context;
    const now = this.now();
    const id = this.optimisticId("checklist");
    this.#set({ creatingChecklist: true });
    try {
      return await this.run(
        () => this.api.createChecklist(cardId, "Checklist"),
        (d) => {
          const optimistic: TaskChecklist = {
            id,
            cardId,
            title: "Checklist",
            position: nextPosition(d.checklists),
            createdBy: userId,
            createdAt: now,
            updatedAt: now,
            items: [],
          };
          if (d.checklists.some((c) => c.id === id || isMatchingChecklist(c, optimistic))) return d;
          return { ...d, checklists: [...d.checklists, optimistic] };
        },
      );
    } finally {
      this.#set({ creatingChecklist: false });
    }
  }
  #mapChecklist(checklistId: string, map: (c: TaskChecklist) => TaskChecklist | null): DetailsChange {
    return (d) => ({
      ...d,
      checklists: d.checklists.flatMap((c) => {
        if (c.id !== checklistId) return [c];
        const next = map(c);
        return next ? [next] : [];
      }),
    });
  }
  renameChecklist(checklistId: string, title: string) {
    if (isOptimistic(checklistId)) return Promise.resolve(false);
    const now = this.now();
    return this.run(
      () => this.api.renameChecklist(checklistId, title),
      this.#mapChecklist(checklistId, (c) => ({ ...c, title, updatedAt: now })),
    );
  }
  deleteChecklist(checklistId: string) {
    if (isOptimistic(checklistId)) return Promise.resolve(false);
    return this.run(
      () => this.api.deleteChecklist(checklistId),
      this.#mapChecklist(checklistId, () => null),
    );
  }
  addItem(checklistId: string, text: string) {
    if (isOptimistic(checklistId)) return Promise.resolve(false);
    const { userId } = this.context;
    const now = this.now();
    const id = this.optimisticId("checklist-item");
    return this.run(
      () => this.#creations.run(`items:${checklistId}`, () => this.api.addChecklistItem(checklistId, text)),
      this.#mapChecklist(checklistId, (c) => ({
        ...c,
        updatedAt: now,
        items: [
          ...c.items,
          {
            id,
            checklistId,
            text,
            checked: false,
            position: nextPosition(c.items),
            createdBy: userId,
            createdAt: now,
            updatedAt: now,
          },
        ],
      })),
    );
  }
  #mapItem(
    itemId: string,
    map: (i: TaskChecklist["items"][number]) => TaskChecklist["items"][number] | null,
  ) {
    return (d: TaskCardDetails): TaskCardDetails => ({
      ...d,
      checklists: d.checklists.map((c) =>
        c.items.some((i) => i.id === itemId)
          ? {
              ...c,
              items: c.items.flatMap((i) => {
                if (i.id !== itemId) return [i];
                const next = map(i);
                return next ? [next] : [];
              }),
            }
          : c,
      ),
    });
  }
  toggleItem(itemId: string, checked: boolean) {
    if (isOptimistic(itemId)) return Promise.resolve(false);
    const now = this.now();
    return this.run(
      () => this.api.updateChecklistItem(itemId, { checked }),
      this.#mapItem(itemId, (i) => ({ ...i, checked, updatedAt: now })),
    );
  }
  renameItem(itemId: string, text: string) {
    if (isOptimistic(itemId)) return Promise.resolve(false);
    const now = this.now();
    return this.run(
      () => this.api.updateChecklistItem(itemId, { text }),
      this.#mapItem(itemId, (i) => ({ ...i, text, updatedAt: now })),
    );
  }
  deleteItem(itemId: string) {
    if (isOptimistic(itemId)) return Promise.resolve(false);
    return this.run(
      () => this.api.deleteChecklistItem(itemId),
      this.#mapItem(itemId, () => null),
    );
  }
  addComment(body: string) {
    const { cardId, userId } = this.context;
    const now = this.now();
    const comment = {
      id: this.optimisticId("comment"),
      cardId,
      body,
      createdBy: userId,
      createdAt: now,
      updatedAt: now,
    };
    return this.run(
      () => this.#creations.run("comments", () => this.api.addComment(cardId, body)),
      (d) => ({ ...d, comments: [comment, ...d.comments] }),
    );
  }
  deleteComment(commentId: string) {
    if (isOptimistic(commentId)) return Promise.resolve(false);
    return this.run(
      () => this.api.deleteComment(commentId),
      (d) => ({ ...d, comments: d.comments.filter((c) => c.id !== commentId) }),
    );
  }
  /** Attaches uploaded files one after another; stops at the first failure. */
  async attachFiles(attachmentIds: readonly string[]): Promise<boolean> {
    for (const id of attachmentIds) {
      if (!(await this.run(() => this.api.attachFile(this.context.cardId, id)))) return false;
    }
    return true;
  }
  removeAttachment(attachmentId: string) {
    return this.run(() => this.api.removeAttachment(this.context.cardId, attachmentId));
  }
}

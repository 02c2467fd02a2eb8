// The dialog over the board view for one card: its own fields through the board
// store, its details (labels, checklists, attachments, comments, activity) through
// the details controller.

import { Button } from "@client/core/ui/Button";
import { ConfirmDialog } from "@client/core/ui/ConfirmDialog";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "@client/core/ui/Dialog";
import { Spinner } from "@client/core/ui/Spinner";
import { useStore } from "@client/core/useStore";
import { AttachmentView, useAttachmentQueue } from "@client/shared/attachments";
import { displayName } from "@client/shared/avatar";
import { MessageEditor } from "@client/shared/richtext/MessageEditor";
import { renderMessageHtml } from "@client/shared/richtext/renderMessageHtml";
import { ChangedNotice, useStoredDraft } from "@client/shared/richtext/storedDraft";
import * as Popover from "@radix-ui/react-popover";
import { Check, Link, Trash2, X } from "lucide-react";
import { type ReactElement, useEffect, useRef, useState } from "react";
import { positionBetween } from "./api";
import { LabelChip } from "./BoardParts";
import type { BoardStore } from "./boardStore";
import {
  CardDetailsController,
  checklistPercent,
  isBlankRichText,
  isOptimistic,
  LABEL_COLORS,
  sameDescription,
  timeAgo,
} from "./cardDetails";
import { MonthCalendar } from "./MonthCalendar";
import { cardLink, formatBoardDate, initials, isOverdue, type RosterPerson } from "./placement";
import { useSubmitField } from "./submitField";
import type { CardPatch, TaskCard, TaskChecklist, TaskList } from "./types";

export interface CardDetailsDialogProps {
  store: BoardStore;
  token: string;
  card: TaskCard;
  roster: readonly RosterPerson[];
  userId: string;
  lists: readonly TaskList[];
  close(): void;
  /** The details operations; the real service unless a test hands in its own. */
  detailsApi?: ConstructorParameters<typeof CardDetailsController>[1];
}

const popoverClass = "z-[60] rounded-lg border border-hair bg-popover p-3 text-sm shadow-pop";

function RichText({ html }: { html: string }) {
  return (
    <div
      className="prose-sm break-words"
      // biome-ignore lint/security/noDangerouslySetInnerHtml: renderMessageHtml sanitises to the editor's element set
      dangerouslySetInnerHTML={{ __html: renderMessageHtml(html) }}
    />
  );
}

/** A text field saved on leaving or Enter when trimmed, non-empty and changed. */
function SavedField(props: {
  label: string;
  value: string;
  disabled?: boolean;
  className?: string;
  onSave(text: string): void;
}) {
  const [text, setText] = useState(props.value);
  useEffect(() => setText(props.value), [props.value]);
  const commit = () => {
    const trimmed = text.trim();
    if (trimmed && trimmed !== props.value) props.onSave(trimmed);
    else setText(props.value);
  };
  return (
    <input
      aria-label={props.label}
      value={text}
      disabled={props.disabled}
      className={`min-w-0 flex-1 rounded border border-transparent bg-transparent px-1 py-0.5 hover:border-hair focus:border-hair-strong ${props.className ?? ""}`}
      onChange={(e) => setText(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          (e.target as HTMLInputElement).blur();
        }
      }}
    />
  );
}

export function CardDetailsDialog(props: CardDetailsDialogProps): ReactElement {
  const { store, token, card, roster, userId, lists } = props;
  const [controller] = useState(
    () => new CardDetailsController({ cardId: card.id, boardId: card.boardId, userId }, props.detailsApi),
  );
  controller.context = { cardId: card.id, boardId: card.boardId, userId };
  const state = useStore(controller);
  const details = state.shown;
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [showActivity, setShowActivity] = useState(false);

  useEffect(() => {
    void controller.load(true);
  }, [controller]);
  useEffect(
    () =>
      store.addCardDetailsListener((event) => {
        if (event.cardId === card.id) void controller.load(false);
      }),
    [store, controller, card.id],
  );

  // The tile on the board shows what the dialog shows, pending changes included.
  useEffect(() => {
    if (details) store.setCardDetails(card.id, details);
  }, [store, card.id, details]);

  // These changes add a line to the card's activity: the log is read again once they are stored.
  const updateLogged = async (patch: CardPatch) => {
    const stored = await store.updateCard(card.id, patch);
    if (stored) void controller.load(false);
    return stored;
  };

  const person = (id: string | null) => (id ? roster.find((p) => p.id === id) : undefined);
  const changerName = (id: string | undefined) => {
    const who = id ? person(id) : undefined;
    return who ? displayName(who, "address") : "someone else";
  };
  const currentList = lists.find((l) => l.id === card.listId);

  return (
    <Dialog open onOpenChange={(open) => !open && props.close()}>
      <DialogContent className="max-h-[90vh] overflow-y-auto" style={{ maxWidth: "56rem" }}>
        <DialogTitle className="sr-only">Card details</DialogTitle>
        <DialogDescription className="sr-only">Edit the card's details.</DialogDescription>
        <div className="flex flex-col gap-6 md:flex-row">
          <div className="flex min-w-0 flex-col gap-4 md:flex-1">
            <div>
              <SavedField
                label="Card title"
                value={card.title}
                className="text-lg font-semibold"
                onSave={(title) => void store.updateCard(card.id, { title })}
              />
              <p className="px-1 text-xs text-ink-muted">in list {currentList?.name ?? "Unknown"}</p>
            </div>
            <div className="flex flex-wrap items-center gap-2">
              <LabelsControl controller={controller} />
              <CopyLinkButton link={cardLink(window.location.origin, card.boardId, card.id)} />
              {details?.labels.map((label) => (
                <LabelChip key={label.id} name={label.name} color={label.color}>
                  <button
                    type="button"
                    aria-label="Remove label"
                    disabled={isOptimistic(label.id)}
                    className="cursor-pointer"
                    onClick={() => void controller.removeLabel(label.id)}
                  >
                    <X size={12} />
                  </button>
                </LabelChip>
              ))}
            </div>
            {state.loading && !details && <p className="text-sm text-ink-muted">Loading card details...</p>}
            {state.error && (
              <p role="alert" className="text-sm text-destructive">
                {state.error}
              </p>
            )}
            <div className="grid grid-cols-1 gap-3 sm:grid-cols-3">
              <AssigneePicker
                roster={roster}
                userId={userId}
                assigneeId={card.assigneeId}
                assignee={person(card.assigneeId)}
                onChoose={(assigneeId) => void updateLogged({ assigneeId })}
              />
              <DueDatePicker
                dueDate={card.dueDate}
                onChoose={(dueDate) => {
                  if (dueDate !== card.dueDate) void updateLogged({ dueDate });
                }}
              />
              <label className="flex flex-col gap-1 text-xs font-medium text-ink-muted">
                List
                <select
                  aria-label="Select list"
                  value={card.listId}
                  className="h-8 rounded border border-hair-strong bg-surface px-2 text-sm text-ink"
                  onChange={(e) => {
                    const listId = e.target.value;
                    if (listId === card.listId) return;
                    const last = store.getSnapshot().cardIdsByList.get(listId)?.at(-1);
                    const lastCard = last ? store.getSnapshot().cards.get(last) : undefined;
                    void store
                      .moveCard(card.id, listId, positionBetween(lastCard?.position ?? null, null))
                      .then(() => controller.load(false));
                  }}
                >
                  {lists.map((l) => (
                    <option key={l.id} value={l.id}>
                      {l.name}
                    </option>
                  ))}
                </select>
              </label>
            </div>
            <DescriptionEditor
              value={card.description}
              changedBy={changerName(store.changedBy(card))}
              onSave={(description) => updateLogged({ description })}
            />
            <Checklists
              controller={controller}
              checklists={details?.checklists ?? []}
              creating={state.creatingChecklist}
            />
            <Attachments
              controller={controller}
              token={token}
              cardId={card.id}
              attachments={details?.attachments ?? []}
            />
            <div>
              <Button variant="destructive" size="sm" onClick={() => setConfirmDelete(true)}>
                Delete card
              </Button>
            </div>
          </div>
          <aside className="flex w-full shrink-0 flex-col gap-3 md:w-80" aria-label="Comments and activity">
            <div className="flex items-center justify-between">
              <h3 className="text-sm font-semibold">Comments and activity</h3>
              {details && (
                <Button
                  variant="ghost"
                  size="sm"
                  aria-label={showActivity ? "Hide activity details" : "Show activity details"}
                  title={showActivity ? "Hide activity details" : "Show activity details"}
                  onClick={() => setShowActivity((v) => !v)}
                >
                  {showActivity ? "Hide activity details" : "Show activity details"}
                </Button>
              )}
            </div>
            {details ? (
              <>
                <CommentForm onSubmit={(body) => controller.addComment(body)} />
                {details.comments.map((comment) => {
                  const author = person(comment.createdBy);
                  return (
                    <article key={comment.id} className="rounded-md border border-hair p-2 text-sm">
                      <header className="mb-1 flex items-center gap-2 text-xs">
                        <span className="flex h-6 w-6 items-center justify-center rounded-full bg-secondary font-semibold">
                          {author ? initials(author) : "?"}
                        </span>
                        <span className="font-semibold">
                          {author ? displayName(author, "address") : "Someone"}
                        </span>
                        <span className="text-ink-muted">{timeAgo(comment.createdAt)}</span>
                        <span className="flex-1" />
                        <button
                          type="button"
                          aria-label="Delete comment"
                          disabled={isOptimistic(comment.id)}
                          className="cursor-pointer text-ink-muted hover:text-ink disabled:opacity-50"
                          onClick={() => void controller.deleteComment(comment.id)}
                        >
                          <Trash2 size={14} />
                        </button>
                      </header>
                      <RichText html={comment.body} />
                    </article>
                  );
                })}
                {showActivity &&
                  details.activities.map((activity) => {
                    const author = person(activity.createdBy);
                    return (
                      <p key={activity.id} className="flex items-center gap-2 text-xs">
                        <span className="flex h-6 w-6 items-center justify-center rounded-full bg-secondary font-semibold">
                          {author ? initials(author) : "?"}
                        </span>
                        <span>
                          <span className="font-semibold">
                            {author ? displayName(author, "address") : "Someone"}
                          </span>{" "}
                          {activity.message}{" "}
                          <span className="text-ink-muted">{timeAgo(activity.createdAt)}</span>
                        </span>
                      </p>
                    );
                  })}
              </>
            ) : (
              <p className="text-sm text-ink-muted">Comments and activity will load with card details.</p>
            )}
          </aside>
        </div>
        <ConfirmDialog
          open={confirmDelete}
          onOpenChange={setConfirmDelete}
          title="Delete this card?"
          description={`"${card.title}" will be permanently deleted.`}
          confirmLabel="Delete"
          onConfirm={() => {
            setConfirmDelete(false);
            void store.deleteCard(card.id);
            props.close();
          }}
        />
      </DialogContent>
    </Dialog>
  );
}

/** Copies the card's address; opened, it shows the board with this card's dialog. */
function CopyLinkButton({ link }: { link: string }) {
  const [copied, setCopied] = useState<"copied" | "failed" | null>(null);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(link);
      setCopied("copied");
    } catch {
      setCopied("failed");
    }
  };
  return (
    <>
      <Button variant="outline" size="sm" onClick={() => void copy()}>
        <Link size={14} aria-hidden /> Copy link
      </Button>
      <span role="status" className="text-xs text-ink-muted">
        {copied === "copied" ? "Link copied" : copied === "failed" ? `Copy this link: ${link}` : ""}
      </span>
    </>
  );
}

function LabelsControl({ controller }: { controller: CardDetailsController }) {
  const details = useStore(controller, (state) => state.shown);
  const [name, setName] = useState("");
  const [color, setColor] = useState<string>(LABEL_COLORS[0]);
  const onCard = new Set(details?.labels.map((l) => l.id));
  return (
    <Popover.Root>
      <Popover.Trigger asChild>
        <Button variant="outline" size="sm" aria-label="Add labels">
          Labels
        </Button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className={`${popoverClass} w-64`} sideOffset={4}>
          <p className="mb-1 text-xs font-semibold text-ink-muted">Available labels</p>
          {details?.availableLabels.length ? (
            <ul className="mb-2 flex flex-col gap-1">
              {details.availableLabels.map((label) => (
                <li key={label.id}>
                  <button
                    type="button"
                    disabled={onCard.has(label.id)}
                    className="flex w-full cursor-pointer items-center gap-2 rounded px-1 py-0.5 hover:bg-hover disabled:cursor-default"
                    onClick={() => void controller.addLabel(label.id)}
                  >
                    <span className="h-3 w-6 rounded" style={{ background: label.color }} />
                    <span className="flex-1 text-left">{label.name}</span>
                    {onCard.has(label.id) && <Check size={14} aria-label="On this card" />}
                  </button>
                </li>
              ))}
            </ul>
          ) : (
            <p className="mb-2 text-ink-muted">No labels yet.</p>
          )}
          <input
            aria-label="New label name"
            placeholder="New label name"
            value={name}
            className="mb-2 h-8 w-full rounded border border-hair-strong bg-surface px-2"
            onChange={(e) => setName(e.target.value)}
          />
          <div className="mb-2 flex gap-1">
            {LABEL_COLORS.map((c) => (
              <button
                key={c}
                type="button"
                aria-label={`Use ${c}`}
                aria-pressed={color === c}
                className={`h-6 w-6 cursor-pointer rounded ${color === c ? "ring-2 ring-ink" : ""}`}
                style={{ background: c }}
                onClick={() => setColor(c)}
              />
            ))}
          </div>
          <Button
            size="sm"
            onClick={() => {
              const trimmed = name.trim();
              if (!trimmed) return;
              void controller.createLabel(trimmed, color);
              setName("");
              setColor(LABEL_COLORS[0]);
            }}
          >
            Create label
          </Button>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

function AssigneePicker(props: {
  roster: readonly RosterPerson[];
  userId: string;
  assigneeId: string | null;
  assignee: RosterPerson | undefined;
  onChoose(id: string | null): void;
}) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const q = query.trim().toLowerCase();
  const matches = props.roster.filter(
    (p) => !q || displayName(p, "address").toLowerCase().includes(q) || p.email.toLowerCase().includes(q),
  );
  const choose = (id: string | null) => {
    setOpen(false);
    setQuery("");
    if (id !== props.assigneeId) props.onChoose(id);
  };
  return (
    <div className="flex flex-col gap-1 text-xs font-medium text-ink-muted">
      Assignee
      <Popover.Root open={open} onOpenChange={setOpen}>
        <Popover.Trigger asChild>
          <Button variant="outline" size="sm" className="justify-start text-ink">
            {props.assigneeId === null
              ? "Unassigned"
              : props.assignee
                ? `${initials(props.assignee)} ${displayName(props.assignee, "address")}`
                : "Former member"}
          </Button>
        </Popover.Trigger>
        <Popover.Portal>
          <Popover.Content className={`${popoverClass} w-64`} sideOffset={4}>
            <input
              aria-label="Search members…"
              placeholder="Search members…"
              value={query}
              className="mb-2 h-8 w-full rounded border border-hair-strong bg-surface px-2"
              onChange={(e) => setQuery(e.target.value)}
            />
            <ul className="flex max-h-60 flex-col gap-1 overflow-y-auto">
              {props.assigneeId !== null && (
                <li>
                  <button
                    type="button"
                    className="w-full cursor-pointer rounded px-1 py-1 text-left hover:bg-hover"
                    onClick={() => choose(null)}
                  >
                    Unassign
                  </button>
                </li>
              )}
              {matches.map((p) => (
                <li key={p.id}>
                  <button
                    type="button"
                    className="flex w-full cursor-pointer items-center gap-2 rounded px-1 py-1 text-left hover:bg-hover"
                    onClick={() => choose(p.id)}
                  >
                    <span className="flex h-6 w-6 items-center justify-center rounded-full bg-secondary text-xs font-semibold">
                      {initials(p)}
                    </span>
                    <span className="flex-1">
                      {displayName(p, "address")}
                      {p.id === props.userId ? " (you)" : ""}
                    </span>
                    {p.id === props.assigneeId && <Check size={14} aria-label="Assigned" />}
                  </button>
                </li>
              ))}
            </ul>
            {matches.length === 0 && <p className="text-ink-muted">No members found.</p>}
          </Popover.Content>
        </Popover.Portal>
      </Popover.Root>
    </div>
  );
}

function DueDatePicker(props: { dueDate: number | null; onChoose(dueDate: number | null): void }) {
  const [open, setOpen] = useState(false);
  const overdue = props.dueDate !== null && isOverdue(props.dueDate);
  return (
    <div className="flex flex-col gap-1 text-xs font-medium text-ink-muted">
      Due date
      <Popover.Root open={open} onOpenChange={setOpen}>
        <Popover.Trigger asChild>
          <Button variant="outline" size="sm" className="justify-start">
            {props.dueDate === null ? (
              "Set due date"
            ) : (
              <span className={overdue ? "text-destructive" : undefined} data-overdue={overdue}>
                {formatBoardDate(props.dueDate)}
              </span>
            )}
          </Button>
        </Popover.Trigger>
        <Popover.Portal>
          <Popover.Content className={popoverClass} sideOffset={4}>
            <MonthCalendar
              selected={props.dueDate}
              onPick={(day) => {
                setOpen(false);
                props.onChoose(day);
              }}
            />
            {props.dueDate !== null && (
              <Button
                variant="ghost"
                size="sm"
                className="mt-2"
                onClick={() => {
                  setOpen(false);
                  props.onChoose(null);
                }}
              >
                Clear due date
              </Button>
            )}
          </Popover.Content>
        </Popover.Portal>
      </Popover.Root>
    </div>
  );
}

function DescriptionEditor(props: {
  value: string | null;
  /** Who made the latest change of the stored description, for the notice. */
  changedBy: string;
  onSave(description: string | null): Promise<boolean>;
}) {
  const stored = props.value ?? "";
  const [editing, setEditing] = useState(isBlankRichText(props.value));
  const [saving, setSaving] = useState(false);
  const { draft, theirs, setDraft, takeTheirs, keepYours, restart } = useStoredDraft(
    stored,
    props.changedBy,
    {
      same: sameDescription,
      paused: saving,
      // With nothing typed, the editor shows the new description and returns to its first mode.
      onFollow: (text) => setEditing(isBlankRichText(text)),
    },
  );
  const save = async () => {
    const next = isBlankRichText(draft) ? null : draft;
    if (sameDescription(next ?? "", stored)) {
      restart(stored);
      setEditing(false);
      return;
    }
    setSaving(true);
    const saved = await props.onSave(next);
    setSaving(false);
    // A refused save keeps the editor open with the text, so that it can be saved again.
    if (!saved) return;
    restart(next ?? "");
    setEditing(false);
  };
  return (
    <section aria-label="Description" className="flex flex-col gap-2">
      <div className="flex items-center justify-between">
        <h3 className="text-sm font-semibold">Description</h3>
        {!editing && (
          <Button variant="ghost" size="sm" onClick={() => setEditing(true)}>
            Edit
          </Button>
        )}
      </div>
      {editing ? (
        <>
          <MessageEditor
            surface="composer"
            submitOnEnter={false}
            label="Description"
            placeholder="Add a more detailed description..."
            content={draft}
            onChange={setDraft}
          />
          <ChangedNotice theirs={theirs} onKeep={keepYours} onTake={takeTheirs} />
          <div className="flex gap-2">
            <Button size="sm" disabled={saving} onClick={() => void save()}>
              {saving ? "Saving" : "Save"}
            </Button>
            <Button
              variant="ghost"
              size="sm"
              onClick={() => {
                restart(stored);
                setEditing(isBlankRichText(stored));
              }}
            >
              Cancel
            </Button>
          </div>
        </>
      ) : (
        // biome-ignore lint/a11y/useKeyWithClickEvents lint/a11y/noStaticElementInteractions: the Edit button is the keyboard path
        <div className="cursor-text rounded p-1 text-sm hover:bg-hover" onClick={() => setEditing(true)}>
          {isBlankRichText(stored) ? (
            <span className="text-ink-muted">Add a more detailed description...</span>
          ) : (
            <RichText html={stored} />
          )}
        </div>
      )}
    </section>
  );
}

function Checklists(props: {
  controller: CardDetailsController;
  checklists: TaskChecklist[];
  creating: boolean;
}) {
  const { controller } = props;
  return (
    <section aria-label="Checklists" className="flex flex-col gap-3">
      <div className="flex items-center justify-between">
        <h3 className="text-sm font-semibold">Checklists</h3>
        <Button
          variant="outline"
          size="sm"
          disabled={props.creating}
          onClick={() => void controller.addChecklist()}
        >
          {props.creating ? "Creating checklist" : "Add checklist"}
        </Button>
      </div>
      {props.checklists.length === 0 && <p className="text-sm text-ink-muted">No checklist items yet.</p>}
      {props.checklists.map((checklist) => (
        <ChecklistView key={checklist.id} controller={controller} checklist={checklist} />
      ))}
    </section>
  );
}

function ChecklistView({
  controller,
  checklist,
}: {
  controller: CardDetailsController;
  checklist: TaskChecklist;
}) {
  const optimistic = isOptimistic(checklist.id);
  const percent = checklistPercent(checklist);
  const {
    text,
    setText,
    submit: add,
  } = useSubmitField((t) => controller.addItem(checklist.id, t), {
    separator: " ",
  });
  return (
    <div className="flex flex-col gap-1 rounded-md border border-hair p-2">
      <div className="flex items-center gap-2">
        <SavedField
          label="Checklist title"
          value={checklist.title}
          disabled={optimistic}
          className="font-medium"
          onSave={(title) => void controller.renameChecklist(checklist.id, title)}
        />
        <button
          type="button"
          aria-label="Delete checklist"
          disabled={optimistic}
          className="cursor-pointer text-ink-muted hover:text-ink disabled:opacity-50"
          onClick={() => void controller.deleteChecklist(checklist.id)}
        >
          <Trash2 size={14} />
        </button>
      </div>
      <div className="flex items-center gap-2 text-xs">
        {optimistic ? (
          <span className="flex items-center gap-1">
            <Spinner size={12} /> Saving
          </span>
        ) : (
          <span className="w-10">{percent}%</span>
        )}
        <div
          role="progressbar"
          aria-valuenow={percent}
          aria-valuemin={0}
          aria-valuemax={100}
          className="h-1.5 flex-1 rounded bg-hover"
        >
          <div className="h-full rounded bg-primary" style={{ width: `${percent}%` }} />
        </div>
      </div>
      <ul className="flex flex-col gap-1">
        {checklist.items.map((item) => {
          const pending = isOptimistic(item.id);
          return (
            <li key={item.id} className="flex items-center gap-2">
              {pending ? (
                <span role="status" aria-label="Saving checklist item">
                  <Spinner size={14} />
                </span>
              ) : (
                <input
                  type="checkbox"
                  aria-label={item.text}
                  checked={item.checked}
                  onChange={(e) => void controller.toggleItem(item.id, e.target.checked)}
                />
              )}
              <SavedField
                label="Checklist item"
                value={item.text}
                disabled={pending}
                className={item.checked ? "line-through text-ink-muted" : ""}
                onSave={(t) => void controller.renameItem(item.id, t)}
              />
              <button
                type="button"
                aria-label="Delete checklist item"
                disabled={pending}
                className="cursor-pointer text-ink-muted hover:text-ink disabled:opacity-50"
                onClick={() => void controller.deleteItem(item.id)}
              >
                <X size={14} />
              </button>
            </li>
          );
        })}
      </ul>
      {optimistic ? (
        <p className="text-xs text-ink-muted">Creating checklist...</p>
      ) : (
        <div className="flex gap-2">
          <input
            aria-label="Add an item"
            placeholder="Add an item"
            value={text}
            className="h-8 min-w-0 flex-1 rounded border border-hair-strong bg-surface px-2 text-sm"
            onChange={(e) => setText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                add();
              }
            }}
          />
          <Button size="sm" variant="outline" onClick={add}>
            Add
          </Button>
        </div>
      )}
    </div>
  );
}

function Attachments(props: {
  controller: CardDetailsController;
  token: string;
  cardId: string;
  attachments: import("./types").TaskAttachment[];
}) {
  const queue = useAttachmentQueue(props.token);
  const input = useRef<HTMLInputElement>(null);
  const upload = async () => {
    try {
      // A file that failed stays listed with its error; the others are attached.
      const uploaded = await queue.uploadAll({ type: "task-card", targetId: props.cardId });
      if (uploaded.length === 0) return;
      await props.controller.attachFiles(uploaded.map((a) => a.id));
      queue.removeUploaded(uploaded);
    } catch {
      // The files stay queued, uploaded, for the next try.
    }
  };
  return (
    <section aria-label="Attachments" className="flex flex-col gap-2">
      <div className="flex items-center justify-between">
        <h3 className="text-sm font-semibold">Attachments</h3>
        <Button variant="outline" size="sm" onClick={() => input.current?.click()}>
          Add
        </Button>
        <input
          ref={input}
          type="file"
          multiple
          hidden
          aria-label="Choose files"
          onChange={(e) => {
            if (e.target.files) queue.addFiles(e.target.files);
            e.target.value = "";
          }}
        />
      </div>
      {queue.files.length > 0 && (
        <div className="flex flex-col gap-1 rounded-md border border-hair p-2 text-sm">
          {queue.files.map((f) => (
            <div key={f.id} className="flex items-center gap-2">
              <span className="flex-1 truncate">{f.name}</span>
              {f.error && <span className="text-xs text-destructive">{f.error}</span>}
              <button
                type="button"
                aria-label={`Remove ${f.name}`}
                className="cursor-pointer"
                onClick={() => queue.removeFile(f.id)}
              >
                <X size={14} />
              </button>
            </div>
          ))}
          <Button
            size="sm"
            disabled={queue.isUploading || !queue.hasSendableFiles}
            onClick={() => void upload()}
          >
            Upload
          </Button>
        </div>
      )}
      {props.attachments.length === 0 ? (
        <p className="text-sm text-ink-muted">No attachments yet.</p>
      ) : (
        props.attachments.map((attachment) => (
          <div key={attachment.id} className="flex items-center gap-2">
            <div className="min-w-0 flex-1">
              <AttachmentView attachment={attachment as never} compact />
            </div>
            <button
              type="button"
              aria-label="Remove attachment"
              className="cursor-pointer text-ink-muted hover:text-ink"
              onClick={() => void props.controller.removeAttachment(attachment.id)}
            >
              <Trash2 size={14} />
            </button>
          </div>
        ))
      )}
    </section>
  );
}

function CommentForm({ onSubmit }: { onSubmit(body: string): Promise<boolean> }) {
  // Comment bodies are HTML paragraphs: bodies put back together follow one another.
  const {
    text: body,
    setText: setBody,
    submit,
  } = useSubmitField(onSubmit, { separator: "", prepare: (html) => html, isBlank: isBlankRichText });
  return (
    <div className="flex flex-col gap-2">
      <MessageEditor
        surface="composer"
        submitOnEnter={false}
        label="Write a comment..."
        placeholder="Write a comment..."
        content={body}
        onChange={setBody}
      />
      <Button size="sm" disabled={isBlankRichText(body)} onClick={() => submit()}>
        Comment
      </Button>
    </div>
  );
}

// The pieces of the board view: list column, card tile, the "Add list" control and the error banner.
import { Button } from "@client/core/ui/Button";
import { ConfirmDialog } from "@client/core/ui/ConfirmDialog";
import { cn } from "@client/core/ui/cn";
import { Input } from "@client/core/ui/Field";
import { displayName } from "@client/shared/avatar";
import { SortableContext, useSortable, verticalListSortingStrategy } from "@dnd-kit/sortable";
import { CSS } from "@dnd-kit/utilities";
import * as Menu from "@radix-ui/react-dropdown-menu";
import { defaultRangeExtractor, type Range, useVirtualizer } from "@tanstack/react-virtual";
import {
  AlignLeft,
  CheckSquare,
  Clock,
  MessageSquare,
  MoreHorizontal,
  Paperclip,
  Plus,
  X,
} from "lucide-react";
import { memo, type ReactElement, type ReactNode, useCallback, useRef, useState } from "react";
import { emptySummary } from "./cardSummary";
import { labelStyle } from "./labelColors";
import { formatBoardDate, initials, isOverdue, type RosterPerson } from "./placement";
import { useSubmitField } from "./submitField";
import type { TaskCard, TaskCardSummary, TaskList } from "./types";

export function MutationBanner({ error, onDismiss }: { error: string | null; onDismiss(): void }) {
  if (!error) return null;
  return (
    <div
      role="alert"
      className="mx-4 mt-3 flex items-center gap-2 rounded-md border border-destructive/40 bg-destructive/10 px-3 py-2 text-sm text-destructive"
    >
      <span className="flex-1">{error}</span>
      <button
        type="button"
        aria-label="Dismiss error"
        className="cursor-pointer rounded p-1 hover:bg-hover"
        onClick={onDismiss}
      >
        <X size={14} />
      </button>
    </div>
  );
}

/** A field that saves on Enter or leaving it, and cancels on Escape. */
function InlineRename(props: { label: string; value: string; onSave(name: string): void; onDone(): void }) {
  const [text, setText] = useState(props.value);
  let finished = false;
  const finish = (save: boolean) => {
    if (finished) return;
    finished = true;
    const name = text.trim();
    if (save && name && name !== props.value) props.onSave(name);
    props.onDone();
  };
  return (
    <Input
      aria-label={props.label}
      autoFocus
      value={text}
      className="h-8"
      onChange={(e) => setText(e.target.value)}
      onPointerDown={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Enter") finish(true);
        if (e.key === "Escape") finish(false);
      }}
      onBlur={() => finish(true)}
    />
  );
}

export { InlineRename };

export function CardTile(props: {
  card: TaskCard;
  summary: TaskCardSummary;
  roster: readonly RosterPerson[];
  onOpen(cardId: string): void;
}): ReactElement {
  const { card } = props;
  const sortable = useSortable({ id: card.id, data: { kind: "card" } });
  return (
    // biome-ignore lint/a11y/useSemanticElements: the tile holds block content and is also a drag handle
    <div
      ref={sortable.setNodeRef}
      style={{ transform: CSS.Translate.toString(sortable.transform), transition: sortable.transition }}
      {...sortable.attributes}
      {...sortable.listeners}
      data-card-id={card.id}
      role="button"
      tabIndex={0}
      aria-label={card.title}
      onClick={() => props.onOpen(card.id)}
      onKeyDown={(e) => {
        // Space picks the card up (the drag sensor); Enter opens it.
        sortable.listeners?.onKeyDown?.(e);
        if (e.key === "Enter" && !sortable.isDragging) props.onOpen(card.id);
      }}
      className={cn("rounded-md", sortable.isDragging && "opacity-40")}
    >
      <CardFace card={card} summary={props.summary} roster={props.roster} />
    </div>
  );
}

/**
 * What a card tile shows; also drawn tilted as the floating preview of a drag. Kept as it is
 * while its card is: a drag re-renders every tile in the page on each pointer move.
 */
export const CardFace = memo(function CardFace(props: {
  card: TaskCard;
  summary?: TaskCardSummary;
  roster: readonly RosterPerson[];
  preview?: boolean;
}): ReactElement {
  const { card } = props;
  const summary = props.summary ?? emptySummary;
  const assignee = card.assigneeId ? props.roster.find((p) => p.id === card.assigneeId) : undefined;
  const overdue = card.dueDate !== null && isOverdue(card.dueDate);
  const badges = summary.checklistItems > 0 || summary.comments > 0 || summary.attachments > 0;
  return (
    <div
      className={cn(
        "cursor-pointer rounded-md border border-hair bg-card px-3 py-2 text-sm shadow-sm hover:border-ink-subtle",
        props.preview && "rotate-3 shadow-lg",
      )}
    >
      {summary.labels.length > 0 && (
        <ul aria-label="Labels" className="mb-1.5 flex flex-wrap gap-1">
          {summary.labels.map((label) => (
            <li key={label.id}>
              <LabelChip name={label.name} color={label.color} small />
            </li>
          ))}
        </ul>
      )}
      <div className="whitespace-pre-wrap break-words">{card.title}</div>
      {(card.dueDate !== null || card.description !== null || card.assigneeId !== null || badges) && (
        <div className="mt-2 flex items-center gap-2 text-xs text-ink-muted">
          {card.dueDate !== null && (
            <span
              className={cn("flex items-center gap-1", overdue && "text-destructive")}
              data-overdue={overdue}
            >
              <Clock size={12} aria-hidden />
              {formatBoardDate(card.dueDate)}
            </span>
          )}
          {card.description !== null && (
            <span role="img" aria-label="Has description" title="Has description">
              <AlignLeft size={12} aria-hidden />
            </span>
          )}
          {summary.checklistItems > 0 && (
            <Badge
              icon={<CheckSquare size={12} aria-hidden />}
              text={`${summary.checkedItems}/${summary.checklistItems}`}
              label={`Checklist items: ${summary.checkedItems} of ${summary.checklistItems} done`}
            />
          )}
          {summary.comments > 0 && (
            <Badge
              icon={<MessageSquare size={12} aria-hidden />}
              text={String(summary.comments)}
              label={summary.comments === 1 ? "1 comment" : `${summary.comments} comments`}
            />
          )}
          {summary.attachments > 0 && (
            <Badge
              icon={<Paperclip size={12} aria-hidden />}
              text={String(summary.attachments)}
              label={summary.attachments === 1 ? "1 attachment" : `${summary.attachments} attachments`}
            />
          )}
          <span className="flex-1" />
          {card.assigneeId !== null &&
            (assignee ? (
              <span
                title={displayName(assignee, "address")}
                className="flex h-5 w-5 items-center justify-center rounded-full bg-accent text-[10px] font-semibold"
              >
                {initials(assignee)}
              </span>
            ) : (
              <span
                title="Former member"
                className="flex h-5 w-5 items-center justify-center rounded-full bg-muted text-[10px]"
              >
                ?
              </span>
            ))}
        </div>
      )}
    </div>
  );
});

/** A count on a card tile: its symbol and number, read out as a sentence. */
function Badge(props: { icon: ReactElement; text: string; label: string }): ReactElement {
  return (
    <span role="img" aria-label={props.label} title={props.label} className="flex items-center gap-1">
      {props.icon}
      <span aria-hidden>{props.text}</span>
    </span>
  );
}

/**
 * A label in its colour with black or white text, whichever reads at 4.5:1 or better; a
 * colour that cannot be read here shows as a swatch beside the name on the theme's chip.
 */
export function LabelChip(props: {
  name: string;
  color: string;
  small?: boolean;
  children?: ReactNode;
}): ReactElement {
  const style = labelStyle(props.color);
  const size = props.small ? "px-1.5 text-[11px] leading-4" : "px-2 py-0.5 text-xs";
  if (!style)
    return (
      <span className={cn("inline-flex items-center gap-1 rounded bg-hover font-medium text-ink", size)}>
        <span className="h-2 w-2 rounded-full" style={{ background: props.color }} aria-hidden />
        {props.name}
        {props.children}
      </span>
    );
  return (
    <span
      className={cn("inline-flex items-center gap-1 rounded font-medium", size)}
      style={{ background: style.background, color: style.text }}
    >
      {props.name}
      {props.children}
    </span>
  );
}

/** The small "add" form of a list or a card: open or not, and its field. */
function useAddForm(onAdd: (text: string) => Promise<boolean>, separator: string) {
  const [open, setOpen] = useState(false);
  // A refused text opens the form again, so that it is seen where it was typed.
  const field = useSubmitField(onAdd, { separator, onPutBack: () => setOpen(true) });
  const close = () => {
    setOpen(false);
    field.setText("");
  };
  return { open, setOpen, ...field, close };
}

function AddCard(props: { onAdd(title: string): Promise<boolean> }): ReactElement {
  // Titles may hold line breaks, so titles put back together stand on lines of their own.
  const { open, setOpen, text, setText, submit, close } = useAddForm(props.onAdd, "\n");
  if (!open)
    return (
      <button
        type="button"
        className="w-full cursor-pointer rounded-md px-2 py-1.5 text-left text-sm text-ink-muted hover:bg-hover"
        onClick={() => setOpen(true)}
      >
        <Plus size={14} className="mr-1 inline" aria-hidden />
        Add a card
      </button>
    );
  return (
    <div className="flex flex-col gap-2">
      <textarea
        // biome-ignore lint/a11y/noAutofocus: the field opens because the user asked to add a card
        autoFocus
        placeholder="Card title"
        value={text}
        rows={2}
        className="w-full resize-none rounded-md border border-hair bg-card px-2 py-1.5 text-sm outline-none"
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !e.shiftKey) {
            e.preventDefault();
            submit();
          } else if (e.key === "Escape") {
            close();
          }
        }}
      />
      <div className="flex gap-2">
        <Button size="sm" disabled={!text.trim()} onClick={() => submit()}>
          Add card
        </Button>
        <Button size="sm" variant="ghost" onClick={close}>
          Cancel
        </Button>
      </div>
    </div>
  );
}

export function AddList(props: { onAdd(name: string): Promise<boolean> }): ReactElement {
  const { open, setOpen, text, setText, submit, close } = useAddForm(props.onAdd, " ");
  return (
    <div className="w-[272px] shrink-0">
      {open ? (
        <div className="flex flex-col gap-2 rounded-lg bg-surface p-2">
          <Input
            autoFocus
            placeholder="List name"
            value={text}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") submit();
              if (e.key === "Escape") close();
            }}
          />
          <div className="flex gap-2">
            <Button size="sm" disabled={!text.trim()} onClick={() => submit()}>
              Add list
            </Button>
            <Button size="sm" variant="ghost" onClick={close}>
              Cancel
            </Button>
          </div>
        </div>
      ) : (
        <Button variant="outline" className="w-full" onClick={() => setOpen(true)}>
          Add list
        </Button>
      )}
    </div>
  );
}

export interface ListColumnProps {
  list: TaskList;
  cards: TaskCard[];
  summaries: ReadonlyMap<string, TaskCardSummary>;
  roster: readonly RosterPerson[];
  onOpenCard(cardId: string): void;
  onRename(name: string): void;
  onDelete(): void;
  onAddCard(title: string): Promise<boolean>;
  /** The column lies outside the board's visible width: its cards are not drawn. */
  offscreen?: boolean;
  /** The card being dragged, drawn wherever it is. */
  activeId?: string | null;
}

// Card tiles are drawn this far beyond a column's visible height, measured once drawn.
const ESTIMATED_TILE = 64;
const TILE_GAP = 8;
const OVERSCAN_TILES = 4;

/**
 * A column's cards, drawn only where the column shows them: a board of a thousand cards
 * otherwise lays out, measures and re-renders every tile on each pointer move of a drag.
 * Without a layout (no height measured) every card is drawn.
 */
function WindowedCards(props: {
  cards: TaskCard[];
  summaries: ReadonlyMap<string, TaskCardSummary>;
  roster: readonly RosterPerson[];
  onOpenCard(cardId: string): void;
  offscreen: boolean;
  activeId: string | null;
}): ReactElement {
  const { cards, offscreen, activeId } = props;
  const scroller = useRef<HTMLDivElement>(null);
  const activeIndex = activeId === null ? -1 : cards.findIndex((c) => c.id === activeId);
  const rangeExtractor = useCallback(
    (range: Range) => {
      const indexes = offscreen ? [] : defaultRangeExtractor(range);
      if (activeIndex < 0 || indexes.includes(activeIndex)) return indexes;
      return [...indexes, activeIndex].sort((a, b) => a - b);
    },
    [offscreen, activeIndex],
  );
  const virtualizer = useVirtualizer({
    count: cards.length,
    getScrollElement: () => scroller.current,
    getItemKey: (index) => cards[index]?.id ?? index,
    estimateSize: () => ESTIMATED_TILE + TILE_GAP,
    overscan: OVERSCAN_TILES,
    rangeExtractor,
    initialRect: { width: 272, height: 800 },
    measureElement: (element, entry) =>
      entry?.borderBoxSize?.[0]?.blockSize ?? element.getBoundingClientRect().height,
  });
  const noLayout = virtualizer.scrollRect?.height === 0;
  const tile = (card: TaskCard) => (
    <CardTile
      key={card.id}
      card={card}
      summary={props.summaries.get(card.id) ?? emptySummary}
      roster={props.roster}
      onOpen={props.onOpenCard}
    />
  );
  return (
    <div ref={scroller} className="min-h-2 overflow-y-auto px-2 pb-1">
      <SortableContext items={cards.map((c) => c.id)} strategy={verticalListSortingStrategy}>
        {noLayout ? (
          <div className="flex flex-col gap-2">{cards.map(tile)}</div>
        ) : (
          <div className="relative" style={{ height: Math.max(0, virtualizer.getTotalSize() - TILE_GAP) }}>
            {virtualizer.getVirtualItems().map((item) => {
              const card = cards[item.index];
              if (!card) return null;
              return (
                <div
                  key={item.key}
                  ref={virtualizer.measureElement}
                  data-index={item.index}
                  className="absolute inset-x-0"
                  style={{ top: item.start, paddingBottom: TILE_GAP }}
                >
                  {tile(card)}
                </div>
              );
            })}
          </div>
        )}
      </SortableContext>
    </div>
  );
}

export function ListColumn(props: ListColumnProps): ReactElement {
  const { list, cards } = props;
  const sortable = useSortable({ id: list.id, data: { kind: "list" } });
  const [renaming, setRenaming] = useState(false);
  const renameChosen = useRef(false);
  const [confirming, setConfirming] = useState(false);
  return (
    <section
      ref={sortable.setNodeRef}
      style={{ transform: CSS.Translate.toString(sortable.transform), transition: sortable.transition }}
      aria-label={list.name}
      data-list-id={list.id}
      className={cn(
        "flex max-h-full w-[272px] shrink-0 flex-col rounded-lg bg-surface",
        sortable.isDragging && "opacity-40",
      )}
    >
      <ListHeader
        name={list.name}
        count={cards.length}
        handle={{ ...sortable.attributes, ...sortable.listeners }}
        renaming={renaming}
        rename={
          <InlineRename
            label="List name"
            value={list.name}
            onSave={props.onRename}
            onDone={() => setRenaming(false)}
          />
        }
        menu={
          <Menu.Root>
            <Menu.Trigger asChild>
              <button
                type="button"
                aria-label="List actions"
                className="cursor-pointer rounded p-1 hover:bg-hover"
                onPointerDown={(e) => e.stopPropagation()}
                onKeyDown={(e) => e.stopPropagation()}
              >
                <MoreHorizontal size={16} />
              </button>
            </Menu.Trigger>
            <Menu.Portal>
              <Menu.Content
                align="end"
                className="z-50 min-w-40 rounded-lg border border-hair bg-popover p-1 text-sm shadow-lg"
                // The menu holds focus inside itself until it has closed, and then gives it back
                // to its button: a name field opened before that lost focus at once, and with it
                // the renaming. After "Rename" the field opens once the menu is gone, and keeps it.
                onCloseAutoFocus={(e) => {
                  if (!renameChosen.current) return;
                  renameChosen.current = false;
                  e.preventDefault();
                  setRenaming(true);
                }}
              >
                <Menu.Item
                  className="cursor-pointer rounded px-2 py-1.5 outline-none data-[highlighted]:bg-hover"
                  onSelect={() => {
                    renameChosen.current = true;
                  }}
                >
                  Rename
                </Menu.Item>
                <Menu.Item
                  className="cursor-pointer rounded px-2 py-1.5 text-destructive outline-none data-[highlighted]:bg-hover"
                  onSelect={() => setConfirming(true)}
                >
                  Delete list
                </Menu.Item>
              </Menu.Content>
            </Menu.Portal>
          </Menu.Root>
        }
      />
      <WindowedCards
        cards={cards}
        summaries={props.summaries}
        roster={props.roster}
        onOpenCard={props.onOpenCard}
        offscreen={props.offscreen ?? false}
        activeId={props.activeId ?? null}
      />
      <div className="p-2">
        <AddCard onAdd={props.onAddCard} />
      </div>
      <ConfirmDialog
        open={confirming}
        onOpenChange={setConfirming}
        title="Delete this list?"
        description={`"${list.name}" and its ${cards.length} ${cards.length === 1 ? "card" : "cards"} will be permanently deleted.`}
        confirmLabel="Delete"
        onConfirm={() => {
          setConfirming(false);
          props.onDelete();
        }}
      />
    </section>
  );
}

export function ListHeader(props: {
  name: string;
  count: number;
  handle?: Record<string, unknown>;
  renaming?: boolean;
  rename?: ReactElement;
  menu?: ReactElement;
}): ReactElement {
  return (
    <header {...(props.handle ?? {})} className="flex cursor-grab items-center gap-2 px-3 py-2">
      {props.renaming ? (
        <div className="flex-1">{props.rename}</div>
      ) : (
        <>
          <h3 className="min-w-0 flex-1 truncate text-sm font-semibold">{props.name}</h3>
          <span className="text-xs text-ink-muted">{props.count}</span>
        </>
      )}
      {props.menu}
    </header>
  );
}

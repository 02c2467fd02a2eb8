// The tasks view: the board gallery, or the selected board with drag and drop of lists and cards.

import { Button } from "@client/core/ui/Button";
import { ConfirmDialog } from "@client/core/ui/ConfirmDialog";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogTitle } from "@client/core/ui/Dialog";
import { Input } from "@client/core/ui/Field";
import { useStore } from "@client/core/useStore";
import { useRealtime } from "@client/realtime";
import {
  type ClientRect,
  type CollisionDetection,
  closestCenter,
  DndContext,
  type DragEndEvent,
  type DragOverEvent,
  DragOverlay,
  type DragStartEvent,
  type KeyboardCoordinateGetter,
  MeasuringStrategy,
  PointerSensor,
  pointerWithin,
  rectIntersection,
  type UniqueIdentifier,
  useSensor,
  useSensors,
} from "@dnd-kit/core";
import {
  horizontalListSortingStrategy,
  SortableContext,
  sortableKeyboardCoordinates,
} from "@dnd-kit/sortable";
import { ArrowLeft, Plus, Trash2 } from "lucide-react";
import { type ReactElement, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { dragAnnouncements } from "./announcements";
import { AddList, CardFace, InlineRename, ListColumn, ListHeader, MutationBanner } from "./BoardParts";
import type { BoardStore } from "./boardStore";
import { CardDetailsDialog } from "./CardDetailsDialog";
import { useBoardStore } from "./context";
import type { EntitySnapshot } from "./entities";
import { PickUpKeyboardSensor } from "./keyboardSensor";
import {
  boardRoster,
  cardPlacement,
  currentPlace,
  formatBoardDate,
  isStartPlace,
  listPosition,
  type RosterPerson,
} from "./placement";
import type { TaskCard } from "./types";

export interface BoardsScreenProps {
  token: string | null;
  currentUserId: string | null;
  currentUser: RosterPerson | null;
  members: readonly RosterPerson[];
  boardId: string | null;
  onSelectBoard(boardId: string | null): void;
  /** A card of the selected board to open once it is loaded (a card's link); then `onOpenedCard`. */
  cardId?: string | null;
  onOpenedCard?(): void;
  /** The session's store (`BoardStoreProvider`) unless a test hands in its own. */
  store?: BoardStore;
}

export default function BoardsScreen(props: BoardsScreenProps): ReactElement | null {
  const sessionStore = useBoardStore();
  const { addReconnectListener } = useRealtime();
  const store = props.store ?? sessionStore;
  if (!store) throw new Error("BoardsScreen needs a BoardStoreProvider");
  const state = useStore(store);
  const { token, boardId, onSelectBoard } = props;
  const [attempted, setAttempted] = useState<string | null>(null);
  const selection = useRef(boardId);
  selection.current = boardId;

  useEffect(() => {
    store.setCurrentUserId(props.currentUserId);
  }, [store, props.currentUserId]);

  useEffect(() => {
    if (token) void store.loadBoards();
  }, [store, token]);

  useEffect(() => {
    if (!token || !boardId) return;
    void store.loadBoard(boardId).then(() => {
      if (selection.current === boardId) setAttempted(boardId);
    });
  }, [store, token, boardId]);

  useEffect(() => {
    if (!token) return;
    const reload = () => {
      void store.loadBoards();
      if (selection.current) void store.loadBoard(selection.current);
    };
    window.addEventListener("focus", reload);
    // Events missed while the connection was down: each authentication loads afresh.
    const stop = addReconnectListener(reload);
    return () => {
      window.removeEventListener("focus", reload);
      stop();
    };
  }, [store, token, addReconnectListener]);

  // A board that vanished (deleted elsewhere) returns the viewer to the gallery.
  useEffect(() => {
    if (boardId && attempted === boardId && !state.boards.has(boardId)) onSelectBoard(null);
  }, [boardId, attempted, state.boards, onSelectBoard]);

  const roster = useMemo(
    () => boardRoster(props.members, props.currentUser),
    [props.members, props.currentUser],
  );

  if (!token) return null;
  if (!boardId) return <Gallery store={store} onSelectBoard={onSelectBoard} />;
  if (!state.boards.has(boardId))
    return (
      <div className="flex flex-1 flex-col">
        <MutationBanner error={state.mutationError} onDismiss={() => store.clearMutationError()} />
        {state.boardError ? (
          <div className="m-auto text-center text-sm">
            <p className="text-destructive">{state.boardError}</p>
            <Button className="mt-3" variant="outline" onClick={() => void store.loadBoard(boardId)}>
              Retry
            </Button>
          </div>
        ) : (
          <BoardSkeleton />
        )}
      </div>
    );
  return (
    <BoardView
      store={store}
      token={token}
      boardId={boardId}
      roster={roster}
      userId={props.currentUserId ?? ""}
      onSelectBoard={onSelectBoard}
      cardId={props.cardId ?? null}
      onOpenedCard={props.onOpenedCard}
    />
  );
}

function Gallery(props: { store: BoardStore; onSelectBoard(id: string | null): void }): ReactElement {
  const { store } = props;
  const state = useStore(store);
  const [creating, setCreating] = useState(false);
  const boards = state.boardOrder.map((id) => state.boards.get(id)).filter((b) => b !== undefined);
  let body: ReactElement;
  if (state.boardsLoading && !state.boardsLoaded) {
    body = (
      <div className="grid grid-cols-[repeat(auto-fill,minmax(200px,1fr))] gap-3" aria-busy="true">
        {[0, 1, 2, 3, 4, 5].map((i) => (
          <div key={i} className="h-24 animate-pulse rounded-lg bg-surface" />
        ))}
      </div>
    );
  } else if (state.boardsError) {
    body = (
      <div className="text-sm">
        <p className="text-destructive">{state.boardsError}</p>
        <Button className="mt-3" variant="outline" onClick={() => void store.loadBoards()}>
          Retry
        </Button>
      </div>
    );
  } else if (boards.length === 0) {
    body = (
      <div className="mx-auto mt-16 max-w-sm text-center">
        <h3 className="text-lg">No boards yet</h3>
        <p className="mt-2 text-sm text-ink-muted">
          Create a board to organize work into lists and cards, Trello-style.
        </p>
        <Button className="mt-4" onClick={() => setCreating(true)}>
          Create board
        </Button>
      </div>
    );
  } else {
    body = (
      <div className="grid grid-cols-[repeat(auto-fill,minmax(200px,1fr))] gap-3">
        {boards.map((board) => (
          <button
            key={board.id}
            type="button"
            className="flex h-24 cursor-pointer flex-col justify-between rounded-lg border border-hair bg-card p-3 text-left hover:border-ink-subtle"
            onClick={() => props.onSelectBoard(board.id)}
          >
            <span className="truncate font-semibold">{board.name}</span>
            <span className="text-xs text-ink-muted">Created {formatBoardDate(board.createdAt)}</span>
          </button>
        ))}
        <button
          type="button"
          className="flex h-24 cursor-pointer items-center justify-center gap-2 rounded-lg border border-dashed border-hair text-sm text-ink-muted hover:bg-hover"
          onClick={() => setCreating(true)}
        >
          <Plus size={16} /> New board
        </button>
      </div>
    );
  }
  return (
    <div className="flex min-h-0 flex-1 flex-col overflow-y-auto">
      <header className="flex items-center gap-2 border-b border-hair px-4 py-3">
        <h2 className="text-lg font-semibold">Tasks</h2>
        {boards.length > 0 && <span className="text-sm text-ink-muted">{boards.length}</span>}
        <span className="flex-1" />
        <Button size="sm" onClick={() => setCreating(true)}>
          New board
        </Button>
      </header>
      <MutationBanner error={state.mutationError} onDismiss={() => store.clearMutationError()} />
      <div className="p-4">{body}</div>
      <CreateBoardDialog
        open={creating}
        onClose={() => setCreating(false)}
        onCreate={async (name) => {
          const board = await store.createBoard(name);
          if (board) props.onSelectBoard(board.id);
          return board !== null;
        }}
      />
    </div>
  );
}

function boardNameError(name: string): string | null {
  if (name.length < 1) return "Board name is required";
  if (name.length > 120) return "Board name is too long";
  return null;
}

function CreateBoardDialog(props: {
  open: boolean;
  onClose(): void;
  onCreate(name: string): Promise<boolean>;
}) {
  const [name, setName] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [submitting, setSubmitting] = useState(false);
  const close = () => {
    setName("");
    setError(null);
    props.onClose();
  };
  const submit = async () => {
    const trimmed = name.trim();
    const problem = boardNameError(trimmed);
    setError(problem);
    if (problem) return;
    setSubmitting(true);
    const ok = await props.onCreate(trimmed);
    setSubmitting(false);
    if (ok) close();
  };
  return (
    <Dialog open={props.open} onOpenChange={(open) => !open && !submitting && close()}>
      <DialogContent>
        <DialogTitle>Create board</DialogTitle>
        <DialogDescription>Boards hold lists of cards your whole workspace can see.</DialogDescription>
        <form
          className="mt-4"
          onSubmit={(e) => {
            e.preventDefault();
            void submit();
          }}
        >
          <Input
            autoFocus
            placeholder="Board name"
            aria-label="Board name"
            value={name}
            invalid={error !== null}
            onChange={(e) => setName(e.target.value)}
          />
          {error && <p className="mt-1 text-sm text-destructive">{error}</p>}
          <DialogFooter>
            <Button type="button" variant="outline" disabled={submitting} onClick={close}>
              Cancel
            </Button>
            <Button type="submit" disabled={submitting}>
              {submitting ? "Creating…" : "Create board"}
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}

function BoardSkeleton(): ReactElement {
  return (
    <div className="flex gap-3 p-4" aria-busy="true">
      {[3, 2, 1].map((cards) => (
        <div key={cards} className="flex w-[272px] shrink-0 flex-col gap-2 rounded-lg bg-surface p-2">
          <div className="h-5 w-24 animate-pulse rounded bg-hover" />
          {["a", "b", "c"].slice(0, cards).map((key) => (
            <div key={key} className="h-12 animate-pulse rounded-md bg-hover" />
          ))}
        </div>
      ))}
    </div>
  );
}

// Columns are 272 px wide, 12 px apart, after the board's 16 px padding.
const COLUMN_STRIDE = 272 + 12;
const BOARD_PADDING = 16;

/**
 * Which columns the board's visible width shows, plus one on each side, from the scroller's
 * offset; every column counts as shown until the width is known.
 */
function useVisibleColumns(scroller: { current: HTMLDivElement | null }) {
  const [view, setView] = useState<{ left: number; width: number } | null>(null);
  const frame = useRef(0);
  const measure = useCallback(() => {
    const node = scroller.current;
    if (!node || node.clientWidth === 0) return;
    setView((old) =>
      old && old.left === node.scrollLeft && old.width === node.clientWidth
        ? old
        : { left: node.scrollLeft, width: node.clientWidth },
    );
  }, [scroller]);
  useEffect(() => {
    measure();
    const node = scroller.current;
    if (!node || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(node);
    return () => {
      observer.disconnect();
      cancelAnimationFrame(frame.current);
    };
  }, [scroller, measure]);
  const onScroll = useCallback(() => {
    cancelAnimationFrame(frame.current);
    frame.current = requestAnimationFrame(measure);
  }, [measure]);
  const first = view ? Math.floor((view.left - BOARD_PADDING) / COLUMN_STRIDE) - 1 : 0;
  const last = view ? Math.ceil((view.left + view.width - BOARD_PADDING) / COLUMN_STRIDE) + 1 : 0;
  return { onScroll, shows: (index: number) => view === null || (index >= first && index <= last) };
}

/** The drop targets whose measured rectangle meets the board's visible area. */
function onScreen(args: Parameters<CollisionDetection>[0], scroller: HTMLElement | null) {
  if (!scroller) return args.droppableContainers;
  const area = scroller.getBoundingClientRect();
  return args.droppableContainers.filter((container) => {
    const rect = args.droppableRects.get(container.id);
    return (
      rect !== undefined &&
      rect.left < area.right &&
      rect.left + rect.width > area.left &&
      rect.top < area.bottom &&
      rect.top + rect.height > area.top
    );
  });
}

interface DragState {
  snapshot: EntitySnapshot;
  activeId: string;
  kind: "card" | "list";
}

function BoardView(props: {
  store: BoardStore;
  token: string;
  boardId: string;
  roster: readonly RosterPerson[];
  userId: string;
  onSelectBoard(id: string | null): void;
  cardId: string | null;
  onOpenedCard?(): void;
}): ReactElement | null {
  const { store, token, boardId } = props;
  const state = useStore(store);
  const board = state.boards.get(boardId);
  const [renaming, setRenaming] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [openCardId, setOpenCardId] = useState<string | null>(null);
  const [drag, setDragState] = useState<DragState | null>(null);
  // Drag events can come before React has drawn the last state change.
  const dragRef = useRef<DragState | null>(null);
  const setDrag = (next: DragState | null) => {
    dragRef.current = next;
    setDragState(next);
  };
  const lastTarget = useRef<UniqueIdentifier | null>(null);
  const suppressClick = useRef(false);
  // Right after a card changes column the layout is stale for a frame; the old target
  // holds until it is measured again, or the card would flip between columns.
  const justMoved = useRef(false);

  // Left and right move a card to the neighbouring column, beside the card nearest its height
  // (or into the column when it is empty). The sortable default compares left edges, which the
  // tilted preview's wider box puts before the card's own column.
  const keyboardCoordinates: KeyboardCoordinateGetter = useCallback(
    (event, args) => {
      const { active, collisionRect, droppableRects, droppableContainers } = args.context;
      const step = event.code === "ArrowRight" ? 1 : event.code === "ArrowLeft" ? -1 : 0;
      if (step === 0 || active?.data.current?.kind !== "card" || !collisionRect)
        return sortableKeyboardCoordinates(event, args);
      event.preventDefault();
      const entities = store.getSnapshot();
      const card = entities.cards.get(String(active.id));
      const order = entities.listIdsByBoard.get(boardId) ?? [];
      const listId = card ? order[order.indexOf(card.listId) + step] : undefined;
      if (!listId) return undefined;
      // A key pressed right after the pick-up may come before the targets are measured.
      const rectOf = (id: string): ClientRect | undefined =>
        droppableRects.get(id) ?? droppableContainers.get(id)?.node.current?.getBoundingClientRect();
      const middle = collisionRect.top + collisionRect.height / 2;
      const distance = (rect: ClientRect) => Math.abs(rect.top + rect.height / 2 - middle);
      let targetId = listId;
      let target = rectOf(listId);
      let nearest = Number.POSITIVE_INFINITY;
      for (const id of entities.cardIdsByList.get(listId) ?? []) {
        const rect = id === active.id ? undefined : rectOf(id);
        if (rect && distance(rect) < nearest) {
          nearest = distance(rect);
          targetId = id;
          target = rect;
        }
      }
      // The sensor scrolls the board itself when the target lies in the half it moves towards,
      // and its scroll and move then disagree for a frame, so the card can land short. The
      // column is scrolled into view here first, to where the sensor leaves it alone.
      const board = boardScroller.current;
      if (target && board) {
        const view = board.getBoundingClientRect();
        const shift =
          step > 0 && target.left > view.right - view.width / 2
            ? target.left - (view.left + BOARD_PADDING)
            : step < 0 && target.left < view.left + view.width / 2
              ? target.left + target.width - (view.right - BOARD_PADDING)
              : 0;
        if (shift !== 0) {
          board.scrollLeft += shift;
          target = droppableContainers.get(targetId)?.node.current?.getBoundingClientRect() ?? target;
        }
      }
      return target ? { x: target.left, y: target.top } : undefined;
    },
    [store, boardId],
  );

  const announcements = useMemo(() => dragAnnouncements(store.getSnapshot), [store]);

  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 4 } }),
    useSensor(PickUpKeyboardSensor, {
      coordinateGetter: keyboardCoordinates,
      // A step that scrolls the board lands at once: a smooth scroll leaves the card short
      // of the target for several frames, and the drop can come before it arrives.
      scrollBehavior: "auto",
      keyboardCodes: { start: ["Space"], cancel: ["Escape"], end: ["Space", "Enter"] },
    }),
  );

  // A card's link opens its dialog as soon as the board holds the card.
  const { cardId: linkedCardId, onOpenedCard } = props;
  const linkedCard = linkedCardId ? state.cards.get(linkedCardId) : undefined;
  useEffect(() => {
    if (!linkedCardId || linkedCard?.boardId !== boardId) return;
    setOpenCardId(linkedCardId);
    onOpenedCard?.();
  }, [linkedCardId, linkedCard, boardId, onOpenedCard]);

  const boardScroller = useRef<HTMLDivElement | null>(null);
  const columns = useVisibleColumns(boardScroller);

  const collision: CollisionDetection = useCallback(
    (fullArgs) => {
      // Only what the board shows can be dropped on: off-screen targets are never hit, and
      // testing them on every pointer move is what made long boards drag slowly.
      // A keyboard drag may step onto a column just outside the view, which then scrolls in.
      const args =
        fullArgs.pointerCoordinates === null
          ? fullArgs
          : { ...fullArgs, droppableContainers: onScreen(fullArgs, boardScroller.current) };
      const entities = store.getSnapshot();
      const activeId = String(args.active.id);
      if (justMoved.current && lastTarget.current !== null) return [{ id: lastTarget.current }];
      let target: UniqueIdentifier | undefined;
      if (args.active.data.current?.kind === "list") {
        const lists = args.droppableContainers.filter(
          (c) => entities.lists.get(String(c.id))?.boardId === boardId,
        );
        target = closestCenter({ ...args, droppableContainers: lists })[0]?.id;
      } else if (args.pointerCoordinates === null) {
        // A keyboard drag has no pointer: each arrow puts the dragged card onto the next
        // target in its direction, and the target is the one it now sits on. At pick-up that is
        // the card itself, so the first arrow moves it to its neighbour rather than onto
        // the target it already has.
        target = closestCenter(args)[0]?.id;
        const listCards = target !== undefined ? entities.cardIdsByList.get(String(target)) : undefined;
        if (target !== undefined && listCards && listCards.length > 0) {
          const ids = new Set(listCards);
          const candidates = args.droppableContainers.filter((c) => ids.has(String(c.id)));
          target = closestCenter({ ...args, droppableContainers: candidates })[0]?.id ?? target;
        }
      } else {
        const others = args.droppableContainers.filter((c) => c.id !== activeId);
        const hits = pointerWithin({ ...args, droppableContainers: others });
        if (hits.length > 0) {
          target = hits[0]?.id;
        } else {
          // Between columns the card overlaps two; the column it moved into pushes its
          // cards down, which would hand the lead back to the other one and the card
          // would flip each frame. While the column of the last target is still touched, it stays.
          const touching = rectIntersection({ ...args, droppableContainers: others });
          const listOf = (id: UniqueIdentifier) =>
            entities.lists.has(String(id)) ? String(id) : entities.cards.get(String(id))?.listId;
          const held = lastTarget.current !== null ? listOf(lastTarget.current) : undefined;
          if (held !== undefined && touching.some((hit) => listOf(hit.id) === held))
            return [{ id: lastTarget.current as UniqueIdentifier }];
          target = touching[0]?.id;
        }
        const listCards = target !== undefined ? entities.cardIdsByList.get(String(target)) : undefined;
        if (
          target !== undefined &&
          entities.lists.has(String(target)) &&
          listCards?.some((id) => id !== activeId)
        ) {
          const ids = new Set(listCards.filter((id) => id !== activeId));
          const candidates = others.filter((c) => ids.has(String(c.id)));
          target = closestCenter({ ...args, droppableContainers: candidates })[0]?.id ?? target;
        }
      }
      if (target !== undefined) lastTarget.current = target;
      else if (lastTarget.current !== null) target = lastTarget.current;
      return target !== undefined ? [{ id: target }] : [];
    },
    [store, boardId],
  );

  if (!board) return null;
  const listIds = state.listIdsByBoard.get(boardId) ?? [];
  const lists = listIds.map((id) => state.lists.get(id)).filter((l) => l !== undefined);

  const geometryBelow = (event: DragOverEvent | DragEndEvent): boolean => {
    const dragged = event.active.rect.current.translated;
    const over = event.over?.rect;
    if (!dragged || !over) return false;
    return dragged.top > over.top + over.height / 2;
  };

  const onDragStart = (event: DragStartEvent) => {
    lastTarget.current = null;
    const kind = event.active.data.current?.kind === "list" ? "list" : "card";
    setDrag({ snapshot: store.captureEntitiesSnapshot(), activeId: String(event.active.id), kind });
  };

  const onDragOver = (event: DragOverEvent) => {
    const drag = dragRef.current;
    if (drag?.kind !== "card" || !event.over) return;
    const entities = store.getSnapshot();
    const card = entities.cards.get(drag.activeId);
    if (!card) return;
    const placement = cardPlacement(entities, boardId, card.id, String(event.over.id), geometryBelow(event));
    if (placement && placement.listId !== card.listId)
      store.moveCardLocal(card.id, placement.listId, placement.position);
  };

  const finishDrag = () => {
    setDrag(null);
    lastTarget.current = null;
    suppressClick.current = true;
    setTimeout(() => {
      suppressClick.current = false;
    }, 0);
  };

  const onDragEnd = (event: DragEndEvent) => {
    const current = dragRef.current;
    finishDrag();
    if (!current) return;
    const targetId = event.over ? String(event.over.id) : null;
    if (!targetId) {
      store.restoreEntitiesSnapshot(current.snapshot);
      return;
    }
    const entities = store.getSnapshot();
    if (current.kind === "card") {
      const card = entities.cards.get(current.activeId);
      if (!card) {
        store.restoreEntitiesSnapshot(current.snapshot);
        return;
      }
      const target = entities.cards.get(targetId);
      let isBelow: boolean;
      if (target && target.listId === card.listId) {
        const order = entities.cardIdsByList.get(card.listId) ?? [];
        isBelow = order.indexOf(card.id) < order.indexOf(targetId);
      } else {
        isBelow = geometryBelow(event);
      }
      // Dropped on itself (a keyboard drag): it stays where the drag has shown it.
      const placement =
        targetId === card.id
          ? currentPlace(entities, card)
          : cardPlacement(entities, boardId, card.id, targetId, isBelow);
      if (!placement || isStartPlace(current.snapshot, card.id, placement)) {
        store.restoreEntitiesSnapshot(current.snapshot);
        return;
      }
      void store.moveCard(card.id, placement.listId, placement.position, current.snapshot);
      return;
    }
    const position = listPosition(entities, boardId, current.activeId, targetId);
    if (position !== null) void store.moveList(current.activeId, position, current.snapshot);
  };

  const onDragCancel = () => {
    const current = dragRef.current;
    finishDrag();
    if (current) store.restoreEntitiesSnapshot(current.snapshot);
  };

  const openCard = (cardId: string) => {
    if (!suppressClick.current) setOpenCardId(cardId);
  };

  const dragged = drag
    ? drag.kind === "card"
      ? state.cards.get(drag.activeId)
      : state.lists.get(drag.activeId)
    : undefined;
  const openCardRecord = openCardId ? state.cards.get(openCardId) : undefined;

  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <MutationBanner error={state.mutationError} onDismiss={() => store.clearMutationError()} />
      <header className="flex items-center gap-2 border-b border-hair px-4 py-3">
        <button
          type="button"
          aria-label="Back to boards"
          className="cursor-pointer rounded p-1 hover:bg-hover"
          onClick={() => props.onSelectBoard(null)}
        >
          <ArrowLeft size={18} />
        </button>
        {renaming ? (
          <InlineRename
            label="Board name"
            value={board.name}
            onSave={(name) => void store.renameBoard(boardId, name)}
            onDone={() => setRenaming(false)}
          />
        ) : (
          <button
            type="button"
            title="Rename board"
            className="cursor-pointer rounded px-2 py-1 text-lg font-semibold hover:bg-hover"
            onClick={() => setRenaming(true)}
          >
            {board.name}
          </button>
        )}
        <span className="flex-1" />
        <button
          type="button"
          aria-label="Delete board"
          className="cursor-pointer rounded p-1 text-ink-muted hover:bg-hover"
          onClick={() => setConfirmDelete(true)}
        >
          <Trash2 size={16} />
        </button>
      </header>
      {state.boardLoading && lists.length === 0 ? (
        <BoardSkeleton />
      ) : (
        <DndContext
          accessibility={{ announcements }}
          sensors={sensors}
          collisionDetection={collision}
          measuring={{ droppable: { strategy: MeasuringStrategy.Always } }}
          onDragStart={onDragStart}
          onDragOver={onDragOver}
          onDragEnd={onDragEnd}
          onDragCancel={onDragCancel}
        >
          <div
            ref={boardScroller}
            className="flex min-h-0 flex-1 items-start gap-3 overflow-x-auto p-4"
            onScroll={columns.onScroll}
          >
            <SortableContext items={[...listIds]} strategy={horizontalListSortingStrategy}>
              {lists.map((list, index) => (
                <ListColumn
                  key={list.id}
                  list={list}
                  offscreen={!columns.shows(index)}
                  activeId={drag?.kind === "card" ? drag.activeId : null}
                  summaries={state.summaries}
                  cards={(state.cardIdsByList.get(list.id) ?? [])
                    .map((id) => state.cards.get(id))
                    .filter((c): c is TaskCard => c !== undefined)}
                  roster={props.roster}
                  onOpenCard={openCard}
                  onRename={(name) => void store.renameList(list.id, name)}
                  onDelete={() => void store.deleteList(list.id)}
                  onAddCard={(title) => store.createCard(list.id, { title })}
                />
              ))}
            </SortableContext>
            <AddList onAdd={(name) => store.createList(boardId, name)} />
          </div>
          <DragOverlay>
            {dragged && drag?.kind === "card" && (
              <CardFace
                card={dragged as TaskCard}
                summary={state.summaries.get(drag.activeId)}
                roster={props.roster}
                preview
              />
            )}
            {dragged && drag?.kind === "list" && (
              <div className="w-[272px] rounded-lg bg-surface shadow-lg">
                <ListHeader
                  name={(dragged as { name: string }).name}
                  count={(state.cardIdsByList.get(drag.activeId) ?? []).length}
                />
              </div>
            )}
          </DragOverlay>
        </DndContext>
      )}
      <ConfirmDialog
        open={confirmDelete}
        onOpenChange={setConfirmDelete}
        title="Delete this board?"
        description={`"${board.name}" and all of its lists and cards will be permanently deleted.`}
        confirmLabel="Delete"
        onConfirm={() => {
          setConfirmDelete(false);
          props.onSelectBoard(null);
          void store.deleteBoard(boardId);
        }}
      />
      {openCardRecord && (
        <CardDetailsDialog
          key={openCardRecord.id}
          store={store}
          token={token}
          card={openCardRecord}
          roster={props.roster}
          userId={props.userId}
          lists={lists}
          close={() => setOpenCardId(null)}
        />
      )}
    </div>
  );
}

import { Spinner } from "@client/core/ui/Spinner";
import type { ChatMessage } from "@client/shared/records";
import { renderMessageHtml } from "@client/shared/richtext/renderMessageHtml";
import { defaultRangeExtractor, type Range, useVirtualizer } from "@tanstack/react-virtual";
import {
  type FocusEvent,
  type KeyboardEvent,
  type ReactNode,
  type Ref,
  type RefObject,
  useCallback,
  useEffect,
  useId,
  useImperativeHandle,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
} from "react";
import type { ChannelStore } from "../channelStore";
import { dayLabel, type GroupMarks } from "../view/dayGroups";
import { callEventOf, type TimelineRow, TimelineRows } from "../view/timelineRows";
import { IdleQueue } from "./idleWork";
import { MessageItem } from "./MessageItem";
import { useMessageActions } from "./messageActions";

/**
 * The sentinel at the top counts as visible three screens before it scrolls into view, so the
 * next older page is usually drawn before the reader gets there.
 */
export const PAGING_ROOT_MARGIN = "300% 0px 0px 0px";
export const PAGING_DEBOUNCE_MS = 300;
/** A list that grows while the reader is this close to the bottom follows it down. */
export const FOLLOW_DISTANCE = 150;
/** Rows drawn beyond each edge of the visible part; the rest of the timeline is not in the page. */
export const OVERSCAN_ROWS = 12;
const HIGHLIGHT_MS = 2000;
/** Messages above the drawn rows whose HTML is rendered ahead while the page is idle. */
const WARM_AHEAD = 40;

export interface MessageListProps {
  store: ChannelStore;
  channelId: string;
  channelName: string;
  description: string | null | undefined;
  /** Set for a direct message: the other person's name. */
  directWith?: string;
  messages: readonly ChatMessage[];
  pinned: ReadonlySet<string>;
  bookmarked: ReadonlySet<string>;
  loadingOlder: boolean;
  hasMoreMessages: boolean;
  token: string | null;
  currentUserId: string | null;
  containerRef: RefObject<HTMLDivElement | null>;
  onInitialScrollComplete?: () => void;
  /** What the pane can ask of the list. */
  handle?: Ref<MessageListHandle>;
}

export interface MessageListHandle {
  /**
   * Brings a message into view, centred, and marks it for a moment; pages back through older
   * history until it is loaded. Yields false when the channel does not show that message.
   */
  jumpTo(messageId: string): Promise<boolean>;
}

type Row = TimelineRow;

/** A first guess of the height of the intro above the rows; it is measured once drawn. */
const HEAD_ESTIMATE = 104;

/** First guesses of row heights; every drawn row is measured. */
function estimatedHeight(row: Row): number {
  switch (row.kind) {
    case "day":
    case "boundary":
      return 46;
    case "message":
      return row.item.showHeader ? 59 : 27;
  }
}

/**
 * A message whose body is plain message HTML, rendered the same wherever it is drawn. Code is left
 * to the frame that draws it, so that no highlighter is fetched for a block nobody sees.
 */
function warmable(message: ChatMessage): boolean {
  if (message.deleted || (Array.isArray(message.blocks) && message.blocks.length > 0)) return false;
  if (message.text.includes("<code") || message.text.includes("`")) return false;
  return callEventOf(message) === null;
}

/** The next messages above the first drawn row whose HTML is not rendered yet, nearest first. */
function messagesToWarm(
  rows: readonly Row[],
  firstDrawn: number,
  warmed: WeakSet<ChatMessage>,
): ChatMessage[] {
  const ahead: ChatMessage[] = [];
  for (let i = firstDrawn - 1; i >= 0 && i >= firstDrawn - WARM_AHEAD * 3 && ahead.length < WARM_AHEAD; i--) {
    const row = rows[i];
    if (row.kind !== "message") continue;
    const { message } = row.item;
    if (!warmed.has(message) && warmable(message)) ahead.push(message);
  }
  return ahead;
}

function lowestSequenced(messages: Iterable<ChatMessage>): ChatMessage | undefined {
  let lowest: ChatMessage | undefined;
  for (const message of messages) {
    const seq = message.messageSeq;
    if (typeof seq === "number" && seq > 0 && (!lowest || seq < (lowest.messageSeq as number)))
      lowest = message;
  }
  return lowest;
}

// Everything inside a message that Tab would stop at; editors are left as they are.
const INNER_FOCUSABLE = "a[href], button, input, select, summary, [tabindex]:not([data-message-row], pre)";

/**
 * The timeline is one Tab stop: only the active message row is in the Tab order, and only
 * its own controls (toolbar, reactions, links) follow it; the other rows' are taken out.
 */
function applyRovingTabOrder(row: HTMLElement, activeKey: string | null): void {
  const active = row.dataset.messageRow === activeKey;
  row.tabIndex = active ? 0 : -1;
  // A code block may scroll sideways: it stays a Tab stop of its own in every row.
  for (const code of row.querySelectorAll<HTMLElement>("pre:not([tabindex])")) code.tabIndex = 0;
  for (const inner of row.querySelectorAll<HTMLElement>(INNER_FOCUSABLE)) {
    if (active) {
      if (inner.dataset.rovingTabindex !== undefined) {
        const original = inner.dataset.rovingTabindex;
        if (original === "") inner.removeAttribute("tabindex");
        else inner.setAttribute("tabindex", original);
        delete inner.dataset.rovingTabindex;
      }
    } else if (inner.dataset.rovingTabindex === undefined) {
      inner.dataset.rovingTabindex = inner.getAttribute("tabindex") ?? "";
      inner.tabIndex = -1;
    }
  }
}

/** The message rows that hold, or are inside, what was added to the list. */
function rowsTouched(records: readonly MutationRecord[]): Set<HTMLElement> {
  const touched = new Set<HTMLElement>();
  for (const record of records) {
    for (const added of record.addedNodes) {
      const element = added instanceof Element ? added : added.parentElement;
      if (!element) continue;
      const row = element.closest<HTMLElement>("[data-message-row]");
      if (row) touched.add(row);
      else
        for (const inside of element.querySelectorAll<HTMLElement>("[data-message-row]")) touched.add(inside);
    }
  }
  return touched;
}

function nextFrame(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => resolve()));
}

/** Resolves once no older page is loading, so a page of one's own can be asked for. */
function olderPageSettled(store: ChannelStore): Promise<void> {
  return new Promise((resolve) => {
    if (!store.getSnapshot().loadingOlder) return resolve();
    const unsubscribe = store.subscribe(() => {
      if (store.getSnapshot().loadingOlder) return;
      unsubscribe();
      resolve();
    });
  });
}

export function ChannelIntro({
  name,
  description,
  directWith,
}: {
  name: string;
  description?: string | null;
  /** For a direct message: the other person, instead of the internal channel name. */
  directWith?: string;
}) {
  const about = description?.trim();
  return (
    <div className="px-4 pb-4 pt-8">
      <h3 className="text-2xl font-bold text-ink">{directWith ?? `#${name}`}</h3>
      <p className="mt-1 text-sm text-ink-muted">
        {directWith
          ? `This is the very beginning of your direct messages with ${directWith}.`
          : `This is the very beginning of the #${name} channel.`}
        {about ? ` ${about}` : ""}
      </p>
    </div>
  );
}

function Chip({ children }: { children: string }) {
  return (
    <div className="relative my-3 flex items-center justify-center">
      <span className="absolute inset-x-4 top-1/2 h-px bg-hair" />
      <span className="relative rounded-full border border-hair bg-surface px-3 py-0.5 text-xs font-medium text-ink-muted">
        {children}
      </span>
    </div>
  );
}

/**
 * The scrolling timeline of one channel: paging upward, day groups and the messages. Only the
 * rows near the visible part are in the page, however long the channel is.
 */
export function MessageList(props: MessageListProps) {
  const { messages, containerRef } = props;
  const [boundaries, setBoundaries] = useState<ReadonlySet<string>>(() => new Set());
  const [highlighted, setHighlighted] = useState<string | null>(null);
  // Following new messages down starts once the first scroll to the bottom is done.
  const [settled, setSettled] = useState(false);
  const sentinelRef = useRef<HTMLDivElement>(null);
  const initialScrollDone = useRef(false);
  const lastSeenId = useRef<string | null>(null);
  const deriver = useRef(new TimelineRows());
  const labelPrefix = useId();
  const warmed = useRef(new WeakSet<ChatMessage>());
  const [warmer] = useState(
    () =>
      new IdleQueue<ChatMessage>((message) => {
        renderMessageHtml(message.text);
        warmed.current.add(message);
      }),
  );
  const mounted = useRef(true);
  const highlightTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const latest = useRef(props);
  latest.current = props;

  const marks = useMemo<GroupMarks>(
    () => ({ pinned: props.pinned, bookmarked: props.bookmarked, boundaries }),
    [props.pinned, props.bookmarked, boundaries],
  );
  const derived = useMemo(() => deriver.current.derive(messages, marks), [messages, marks]);
  // The list keeps the row at the top of the pane in place when rows come above it. Were the
  // first day's chip a row, a reader at the very top would be held to it, and it stays first
  // when an older page of that day arrives: the page would show in place of what was read. The
  // chip stands in the head above the rows instead, so that reader is held to the first message.
  const leadDay = derived[0]?.kind === "day" ? derived[0].day : null;
  const rows = useMemo(() => (leadDay === null ? derived : derived.slice(1)), [derived, leadDay]);
  const rowsRef = useRef(rows);
  rowsRef.current = rows;

  // The intro and the paging spinner stand above the rows as the list's leading padding, so
  // that rows added above are anchored to the rows the reader sees, never to the intro.
  const headRef = useRef<HTMLDivElement>(null);
  const [headHeight, setHeadHeight] = useState(HEAD_ESTIMATE);
  useLayoutEffect(() => {
    const head = headRef.current;
    if (!head) return;
    const measure = () => setHeadHeight(head.getBoundingClientRect().height);
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(head);
    return () => observer.disconnect();
  }, []);

  // A row being edited stays in the page wherever the reader scrolls, so the edit is not lost.
  const [editing, setEditing] = useState<ReadonlySet<string>>(() => new Set());
  const onEditingChange = useCallback((messageId: string, on: boolean) => {
    setEditing((previous) => {
      if (previous.has(messageId) === on) return previous;
      const next = new Set(previous);
      if (on) next.add(messageId);
      else next.delete(messageId);
      return next;
    });
  }, []);
  const rangeExtractor = useCallback(
    (range: Range) => {
      const indexes = defaultRangeExtractor(range);
      if (editing.size === 0) return indexes;
      const kept = new Set(indexes);
      rows.forEach((row, index) => {
        if (row.kind === "message" && editing.has(row.key)) kept.add(index);
      });
      return [...kept].sort((a, b) => a - b);
    },
    [editing, rows],
  );

  const getItemKey = useCallback((index: number) => rows[index].key, [rows]);
  const estimateSize = useCallback((index: number) => estimatedHeight(rows[index]), [rows]);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => containerRef.current,
    getItemKey,
    estimateSize,
    overscan: OVERSCAN_ROWS,
    rangeExtractor,
    paddingStart: headHeight,
    // Unrounded heights, so that rows drawn in flow sit exactly where the list computes them.
    measureElement: (element, entry) =>
      entry?.borderBoxSize?.[0]?.blockSize ?? element.getBoundingClientRect().height,
    // Rows added or resized above the reader (older pages, rows measured for the first time)
    // keep the visible messages in place; a reader at the bottom stays at the bottom.
    anchorTo: "end",
    followOnAppend: settled ? "smooth" : false,
    scrollEndThreshold: FOLLOW_DISTANCE,
  });

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      clearTimeout(highlightTimer.current);
      warmer.dispose();
    };
  }, [warmer]);

  // Each arming of the watcher reports at once whether the sentinel is in view: after the first
  // scroll and after every page that brought messages, so a list shorter than the pane keeps paging.
  const [armed, setArmed] = useState(0);

  const loadOlder = useCallback(() => {
    const { store, channelId, token, messages: loaded } = latest.current;
    if (!initialScrollDone.current || !token || loaded.length === 0) return;
    const oldest = lowestSequenced(loaded);
    if (!oldest) return;
    setBoundaries((previous) => new Set(previous).add(oldest.id));
    void store.loadOlderMessages(channelId, token, oldest.messageSeq as number).then((gotMessages) => {
      if (gotMessages) requestAnimationFrame(() => setArmed((n) => n + 1));
    });
  }, []);

  // Paging upward: the sentinel at the top of the list asks for the page before the first message.
  useEffect(() => {
    const root = containerRef.current;
    const target = sentinelRef.current;
    if (armed === 0 || !root || !target || typeof IntersectionObserver === "undefined") return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    // Right after a page, a sentinel still in reach means the reader is heading up: the next
    // page is asked for at once. So does a sentinel that comes into reach while the reader
    // scrolls up, or one reading fast would reach the top and wait there. Otherwise it waits
    // a moment, so passing by the top loads nothing.
    let afterPage = armed > 1;
    let lastTop = root.scrollTop;
    const observer = new IntersectionObserver(
      (observed) => {
        const headingUp = afterPage || root.scrollTop < lastTop;
        afterPage = false;
        lastTop = root.scrollTop;
        if (!observed.some((entry) => entry.isIntersecting)) return;
        const { loadingOlder, hasMoreMessages } = latest.current;
        if (loadingOlder || !hasMoreMessages) return;
        clearTimeout(timer);
        if (headingUp) loadOlder();
        else timer = setTimeout(loadOlder, PAGING_DEBOUNCE_MS);
      },
      { root, rootMargin: PAGING_ROOT_MARGIN, threshold: 0 },
    );
    observer.observe(target);
    return () => {
      clearTimeout(timer);
      observer.disconnect();
    };
  }, [armed, containerRef, loadOlder]);

  // The first fill opens at the bottom at once. Later, a reader at the bottom follows new
  // messages down (the list's own follow), and one's own new message always brings the list down.
  const lastId = messages.length > 0 ? messages[messages.length - 1].id : null;
  useLayoutEffect(() => {
    if (!lastId || lastId === lastSeenId.current) return;
    if (props.loadingOlder) return;
    lastSeenId.current = lastId;
    if (!initialScrollDone.current) {
      // On the next frame the list has seen its container; it is settled once the rows near
      // the bottom are measured and it rests at its end.
      requestAnimationFrame(() => {
        if (!mounted.current) return;
        virtualizer.scrollToEnd({
          onSettled: () => {
            if (!mounted.current || initialScrollDone.current) return;
            initialScrollDone.current = true;
            setSettled(true);
            setArmed((n) => n + 1);
            latest.current.onInitialScrollComplete?.();
          },
        });
      });
      return;
    }
    const { messages: shown, currentUserId } = latest.current;
    const last = shown[shown.length - 1];
    if (currentUserId && last.userId === currentUserId) virtualizer.scrollToEnd({ behavior: "smooth" });
  }, [lastId, props.loadingOlder, virtualizer]);

  const { hover } = useMessageActions();
  // The message row that Tab reaches; the newest until the reader moves.
  const [activeKey, setActiveKey] = useState<string | null>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const messageKeys = useMemo(
    () => rows.filter((row) => row.kind === "message").map((row) => row.key),
    [rows],
  );
  const effectiveKey =
    activeKey && messageKeys.includes(activeKey) ? activeKey : (messageKeys[messageKeys.length - 1] ?? null);

  // The whole list is walked when the active row changes; after that only what is added (rows
  // scrolled into the page, toolbars and pickers that come with hover and focus) is, so a
  // scrolling frame pays for its new rows alone.
  useLayoutEffect(() => {
    const list = listRef.current;
    if (!list) return;
    for (const row of list.querySelectorAll<HTMLElement>("[data-message-row]"))
      applyRovingTabOrder(row, effectiveKey);
    const observer = new MutationObserver((records) => {
      for (const row of rowsTouched(records)) applyRovingTabOrder(row, effectiveKey);
    });
    observer.observe(list, { childList: true, subtree: true });
    return () => observer.disconnect();
  }, [effectiveKey]);

  /** Moves the focus to a message row, scrolling it into the drawn window first. */
  const focusRow = useCallback(
    async (key: string) => {
      setActiveKey(key);
      const index = rowsRef.current.findIndex((row) => row.key === key);
      if (index < 0) return;
      virtualizer.scrollToIndex(index, { align: "auto" });
      for (let frame = 0; frame < 10 && mounted.current; frame++) {
        const element = [
          ...(listRef.current?.querySelectorAll<HTMLElement>("[data-message-row]") ?? []),
        ].find((candidate) => candidate.dataset.messageRow === key);
        if (element) {
          element.tabIndex = 0;
          element.focus({ preventScroll: true });
          element.scrollIntoView?.({ block: "nearest" });
          return;
        }
        await nextFrame();
      }
    },
    [virtualizer],
  );

  const onListKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const target = event.target as HTMLElement;
    // Keys move between messages only from a row itself, never from a control or editor inside it.
    const key = target.dataset?.messageRow;
    if (key === undefined) return;
    const at = messageKeys.indexOf(key);
    let next: number | null = null;
    if (event.key === "ArrowDown") next = Math.min(at + 1, messageKeys.length - 1);
    else if (event.key === "ArrowUp") next = Math.max(at - 1, 0);
    else if (event.key === "Home") next = 0;
    else if (event.key === "End") next = messageKeys.length - 1;
    if (next === null) return;
    event.preventDefault();
    const nextKey = messageKeys[next];
    if (nextKey !== undefined) void focusRow(nextKey);
  };

  const onListFocus = (event: FocusEvent<HTMLDivElement>) => {
    const row = (event.target as HTMLElement).closest<HTMLElement>("[data-message-row]");
    const key = row?.dataset.messageRow;
    if (key !== undefined && key !== activeKey) setActiveKey(key);
    // The focused message shows its toolbar, so that the next Tab reaches it.
    if (key !== undefined && event.target === row) hover.set(key);
  };

  const jumpTo = useCallback(
    async (messageId: string): Promise<boolean> => {
      const { store } = latest.current;
      const wanted = Number(messageId);
      // Only a sequenced message older than everything loaded can be found by paging back, and
      // only while each page reaches further back.
      let askedBefore: number | null = null;
      while (mounted.current && !store.getSnapshot().messages.has(messageId)) {
        await olderPageSettled(store);
        const snapshot = store.getSnapshot();
        const { channelId, token } = latest.current;
        const oldest = lowestSequenced(snapshot.messages.values());
        if (!mounted.current || snapshot.channelId !== channelId || !snapshot.hasMoreMessages || !token)
          break;
        if (snapshot.messages.has(messageId)) break;
        const before = oldest?.messageSeq as number;
        if (!oldest || !(wanted > 0) || wanted >= before || before === askedBefore) break;
        askedBefore = before;
        setBoundaries((previous) => new Set(previous).add(oldest.id));
        const gotMessages = await store.loadOlderMessages(channelId, token, before);
        if (!gotMessages && !store.getSnapshot().loadingOlder) break;
      }
      const indexOf = () =>
        rowsRef.current.findIndex((row) => row.kind === "message" && row.key === messageId);
      let index = indexOf();
      // A page just loaded reaches the list with the next render.
      for (let frame = 0; index < 0 && frame < 10 && mounted.current; frame++) {
        await nextFrame();
        index = indexOf();
      }
      if (index < 0 || !mounted.current) return false;
      // Rows measured for the first time on the way move the target while the smooth scroll
      // runs; once it rests, a target that ended outside the pane is brought back at once.
      virtualizer.scrollToIndex(index, {
        align: "center",
        behavior: "smooth",
        onSettled: () => {
          const root = latest.current.containerRef.current;
          const settledAt = indexOf();
          if (!mounted.current || !root || settledAt < 0) return;
          const element = [...root.querySelectorAll<HTMLElement>("[data-message-id]")].find(
            (candidate) => candidate.dataset.messageId === messageId,
          );
          const pane = root.getBoundingClientRect();
          const box = element?.getBoundingClientRect();
          if (box && box.bottom > pane.top && box.top < pane.bottom) return;
          virtualizer.scrollToIndex(settledAt, { align: "center" });
        },
      });
      setHighlighted(messageId);
      clearTimeout(highlightTimer.current);
      highlightTimer.current = setTimeout(() => setHighlighted(null), HIGHLIGHT_MS);
      return true;
    },
    [virtualizer],
  );
  useImperativeHandle(props.handle, () => ({ jumpTo }), [jumpTo]);

  const renderRow = (row: Row): ReactNode => {
    switch (row.kind) {
      case "day":
        return <Chip>{dayLabel(row.day)}</Chip>;
      case "boundary":
        return <Chip>Older messages</Chip>;
      case "message": {
        const { item } = row;
        return (
          <MessageItem
            message={item.message}
            showHeader={item.showHeader}
            isPinned={item.isPinned}
            isBookmarked={item.isBookmarked}
            callEnded={item.callEnded}
            callDurationLabel={item.callDurationLabel}
            currentUserId={props.currentUserId}
            highlighted={highlighted === item.message.id}
            onEditingChange={onEditingChange}
            labelId={`${labelPrefix}-${row.key}`}
          />
        );
      }
    }
  };

  // The drawn rows, each at its own offset, those of one day inside that day's region. A row
  // kept apart from the others (being edited) stays in its day's region, so it is never remounted.
  const virtualRows = virtualizer.getVirtualItems();
  // The rows the reader scrolls back into next are rendered ahead, off the frames that draw them.
  const firstDrawn = virtualRows[0]?.index ?? rows.length;
  useEffect(() => {
    warmer.set(messagesToWarm(rows, firstDrawn, warmed.current));
  }, [rows, firstDrawn, warmer]);
  const drawn: ReactNode[] = [];
  let day: { date: number; rows: ReactNode[] } | null = null;
  const closeDay = () => {
    if (!day) return;
    drawn.push(
      <section key={`day-${day.date}`} aria-label={dayLabel(day.date)}>
        {day.rows}
      </section>,
    );
    day = null;
  };
  for (const virtualRow of virtualRows) {
    const row = rows[virtualRow.index];
    const node = (
      // flow-root keeps a row's margins inside the height that is measured.
      <div
        key={row.key}
        data-index={virtualRow.index}
        ref={virtualizer.measureElement}
        className="absolute inset-x-0 top-0 flow-root"
        style={{ transform: `translateY(${virtualRow.start}px)` }}
      >
        {row.kind === "message" ? (
          <article
            data-message-row={row.key}
            aria-labelledby={`${labelPrefix}-${row.key}`}
            tabIndex={row.key === effectiveKey ? 0 : -1}
            className="outline-none focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-ring"
          >
            {renderRow(row)}
          </article>
        ) : (
          renderRow(row)
        )}
      </div>
    );
    if (day && day.date === row.day) {
      day.rows.push(node);
    } else {
      closeDay();
      day = { date: row.day, rows: [node] };
    }
  }
  closeDay();

  return (
    // biome-ignore lint/a11y/noStaticElementInteractions: arrow keys move between the message rows inside
    <div
      ref={listRef}
      className="relative w-full"
      style={{ height: virtualizer.getTotalSize() }}
      onKeyDown={onListKeyDown}
      onFocus={onListFocus}
      onBlur={(event) => {
        const next = event.relatedTarget;
        if (next instanceof Node && event.currentTarget.contains(next)) return;
        const row = (event.target as HTMLElement).closest<HTMLElement>("[data-message-row]");
        if (row?.dataset.messageRow) hover.release(row.dataset.messageRow);
      }}
    >
      <div ref={headRef} data-list-head className="absolute inset-x-0 top-0 flow-root">
        <div ref={sentinelRef} aria-hidden className="pointer-events-none absolute inset-x-0 top-0 h-px" />
        <ChannelIntro
          name={props.channelName}
          description={props.description}
          directWith={props.directWith}
        />
        {props.loadingOlder ? (
          <div role="status" className="flex items-center justify-center gap-2 py-2 text-xs text-ink-muted">
            <Spinner size={14} />
            Loading older messages...
          </div>
        ) : null}
        {leadDay === null ? null : <Chip>{dayLabel(leadDay)}</Chip>}
      </div>
      {drawn}
    </div>
  );
}

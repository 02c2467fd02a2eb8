import { Spinner } from "@client/core/ui/Spinner";
import {
  Fragment,
  type RefObject,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
} from "react";
import type { ChannelStore } from "../channelStore";
import type { ChatMessage } from "../types";
import { pairCallEvents } from "../view/callEvents";
import { DayGrouper, dayLabel, type GroupMarks } from "../view/dayGroups";
import { MessageItem } from "./MessageItem";

/** The sentinel counts as visible this far before it scrolls into view. */
export const PAGING_ROOT_MARGIN = "200px";
export const PAGING_DEBOUNCE_MS = 300;
/** A list that grows while the reader is this close to the bottom follows it down. */
const FOLLOW_DISTANCE = 150;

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
}

interface PendingPage {
  height: number;
  top: number;
  messages: readonly ChatMessage[];
}

function lowestSequenced(messages: readonly ChatMessage[]): ChatMessage | undefined {
  let lowest: ChatMessage | undefined;
  for (const message of messages) {
    const seq = message.messageSeq;
    if (typeof seq === "number" && seq > 0 && (!lowest || seq < (lowest.messageSeq as number)))
      lowest = message;
  }
  return lowest;
}

function scrollToBottom(container: HTMLElement, smooth: boolean): void {
  if (smooth && typeof container.scrollTo === "function") {
    container.scrollTo({ top: container.scrollHeight, behavior: "smooth" });
  } else {
    container.scrollTop = container.scrollHeight;
  }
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

/** The scrolling timeline of one channel: paging upward, day groups and the messages. */
export function MessageList(props: MessageListProps) {
  const { messages, containerRef } = props;
  const [boundaries, setBoundaries] = useState<ReadonlySet<string>>(() => new Set());
  const sentinelRef = useRef<HTMLDivElement>(null);
  const initialScrollDone = useRef(false);
  const lastSeenId = useRef<string | null>(null);
  const pendingPage = useRef<PendingPage | null>(null);
  const nearBottom = useRef(true);
  const grouper = useRef(new DayGrouper());

  const latest = useRef(props);
  latest.current = props;

  const marks = useMemo<GroupMarks>(
    () => ({ pinned: props.pinned, bookmarked: props.bookmarked, boundaries }),
    [props.pinned, props.bookmarked, boundaries],
  );
  const entries = useMemo(() => pairCallEvents(messages), [messages]);
  const groups = useMemo(() => grouper.current.group(entries, marks), [entries, marks]);

  // Each arming of the watcher reports at once whether the sentinel is in view: after the first
  // scroll and after every page that brought messages, so a list shorter than the pane keeps paging.
  const [armed, setArmed] = useState(0);

  const loadOlder = useCallback(() => {
    const { store, channelId, token, messages: loaded } = latest.current;
    const container = containerRef.current;
    if (!initialScrollDone.current || !token || loaded.length === 0 || !container) return;
    const oldest = lowestSequenced(loaded);
    if (!oldest) return;
    const page: PendingPage = { height: container.scrollHeight, top: container.scrollTop, messages: loaded };
    pendingPage.current = page;
    setBoundaries((previous) => new Set(previous).add(oldest.id));
    void store.loadOlderMessages(channelId, token, oldest.messageSeq as number).then((gotMessages) => {
      requestAnimationFrame(() => {
        // A refused or empty page leaves nothing to restore once the list has drawn.
        if (pendingPage.current === page) pendingPage.current = null;
        if (gotMessages) setArmed((n) => n + 1);
      });
    });
  }, [containerRef]);

  // Paging upward: the sentinel above the first message asks for the page before it.
  useEffect(() => {
    const root = containerRef.current;
    const target = sentinelRef.current;
    if (armed === 0 || !root || !target || typeof IntersectionObserver === "undefined") return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const observer = new IntersectionObserver(
      (observed) => {
        if (!observed.some((entry) => entry.isIntersecting)) return;
        const { loadingOlder, hasMoreMessages } = latest.current;
        if (loadingOlder || !hasMoreMessages) return;
        clearTimeout(timer);
        timer = setTimeout(loadOlder, PAGING_DEBOUNCE_MS);
      },
      { root, rootMargin: PAGING_ROOT_MARGIN, threshold: 0 },
    );
    observer.observe(target);
    return () => {
      clearTimeout(timer);
      observer.disconnect();
    };
  }, [armed, containerRef, loadOlder]);

  const lastId = messages.length > 0 ? messages[messages.length - 1].id : null;
  const drawnCount = useRef(0);
  useLayoutEffect(() => {
    const container = containerRef.current;
    const previousCount = drawnCount.current;
    drawnCount.current = messages.length;
    if (!container) return;
    const page = pendingPage.current;
    if (page) {
      // After an older page the visible messages stay where they were.
      if (!props.loadingOlder && messages !== page.messages) {
        container.scrollTop = page.top + (container.scrollHeight - page.height);
        pendingPage.current = null;
      }
      return;
    }
    // Growth or shrinking that is not a new last message follows the bottom only for a
    // reader who is already there; a new last message is handled below.
    if (
      !props.loadingOlder &&
      initialScrollDone.current &&
      messages.length !== previousCount &&
      lastId === lastSeenId.current &&
      nearBottom.current
    ) {
      container.scrollTop = container.scrollHeight;
    }
  }, [messages, lastId, props.loadingOlder, containerRef]);

  // A new last message brings the list to the bottom: at once the first time, smoothly after.
  useEffect(() => {
    if (!lastId || lastId === lastSeenId.current) return;
    if (props.loadingOlder || pendingPage.current) return;
    lastSeenId.current = lastId;
    const first = !initialScrollDone.current;
    requestAnimationFrame(() => {
      const container = containerRef.current;
      if (!container) return;
      scrollToBottom(container, !first);
      if (first && !initialScrollDone.current) {
        initialScrollDone.current = true;
        setArmed((n) => n + 1);
        latest.current.onInitialScrollComplete?.();
      }
    });
  }, [lastId, props.loadingOlder, containerRef]);

  useEffect(() => {
    const container = containerRef.current;
    if (!container) return;
    const onScroll = () => {
      nearBottom.current =
        container.scrollHeight - container.scrollTop - container.clientHeight <= FOLLOW_DISTANCE;
    };
    container.addEventListener("scroll", onScroll, { passive: true });
    return () => container.removeEventListener("scroll", onScroll);
  }, [containerRef]);

  return (
    <>
      <ChannelIntro name={props.channelName} description={props.description} directWith={props.directWith} />
      {props.loadingOlder ? (
        <div role="status" className="flex items-center justify-center gap-2 py-2 text-xs text-ink-muted">
          <Spinner size={14} />
          Loading older messages...
        </div>
      ) : null}
      <div ref={sentinelRef} aria-hidden className="h-px" />
      {groups.map((group) => (
        <section key={group.date} aria-label={dayLabel(group.date)}>
          <Chip>{dayLabel(group.date)}</Chip>
          {group.items.map((item) => (
            <Fragment key={item.message.id}>
              {item.hasPaginationBoundary ? <Chip>Older messages</Chip> : null}
              <MessageItem
                message={item.message}
                showHeader={item.showHeader}
                isPinned={item.isPinned}
                isBookmarked={item.isBookmarked}
                callEnded={item.callEnded}
                callDurationLabel={item.callDurationLabel}
                currentUserId={props.currentUserId}
              />
            </Fragment>
          ))}
        </section>
      ))}
    </>
  );
}

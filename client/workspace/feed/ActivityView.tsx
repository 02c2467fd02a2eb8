// The "activity" view: what concerns the user across the workspace, newest first, paged.

import { chatApi } from "@client/chat";
import { errorText } from "@client/core/request";
import { ErrorAlert } from "@client/core/ui/Alert";
import { Button } from "@client/core/ui/Button";
import { cn } from "@client/core/ui/cn";
import type { ChatEventHub } from "@client/realtime";
import { InitialsAvatar } from "@client/shared/Avatar";
import type { ActivityPage } from "@client/shared/records";
import { renderPreviewHtml } from "@client/shared/richtext/previewHtml";
import { AtSign, Key, MessageSquare, PhoneMissed, SmilePlus, User } from "lucide-react";
import { type ReactElement, useCallback, useEffect, useRef, useState } from "react";
import {
  type ActivityFilter,
  type ActivityItem,
  actionText,
  actorInitials,
  FILTERS,
  filterItems,
  kindLabel,
  locationText,
  mergePage,
  toActivityItem,
  unreadIds,
} from "./activity";

export const PAGE_SIZE = 30;
const NEAR_END_PX = 320;
const LOAD_MORE_WAIT_MS = 300;

/** The feed's requests; the chat API by default. */
export interface ActivityApi {
  fetchActivity(args: { limit: number; before?: string }): Promise<ActivityPage>;
  markActivityRead(args: { ids: string[] }): Promise<void>;
}

export interface ActivityViewProps {
  token: string | null;
  /** Opens the item's channel at its message; `threadId` is set for a reply in a thread. */
  onOpenItem(item: ActivityItem): void;
  api?: ActivityApi;
  /** The session's realtime events: a new entry refreshes the top of the feed. */
  events: Pick<ChatEventHub, "on">;
}

interface Page {
  items: ActivityItem[];
  nextCursor: string | null;
  hasMore: boolean;
}

async function loadPage(api: ActivityApi, before?: string): Promise<Page> {
  const answer = await api.fetchActivity({ limit: PAGE_SIZE, ...(before ? { before } : {}) });
  const now = new Date();
  return {
    items: (answer?.activity ?? []).map((record) => toActivityItem(record, now)),
    nextCursor: answer?.next_cursor ?? null,
    hasMore: answer?.has_more ?? false,
  };
}

export function ActivityView({ token, onOpenItem, api = chatApi, events }: ActivityViewProps): ReactElement {
  const [items, setItems] = useState<ActivityItem[]>([]);
  const [filter, setFilter] = useState<ActivityFilter>("All");
  const [nextCursor, setNextCursor] = useState<string | null>(null);
  const [hasMore, setHasMore] = useState(false);
  const [loading, setLoading] = useState(Boolean(token));
  const [loadingMore, setLoadingMore] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const generation = useRef(0);
  const state = useRef({ token, nextCursor, hasMore, loading, loadingMore, api });
  state.current = { token, nextCursor, hasMore, loading, loadingMore, api };

  const markRead = useCallback((page: readonly ActivityItem[]) => {
    const { token: current, api: requests } = state.current;
    const ids = unreadIds(page);
    if (!current || ids.length === 0) return;
    requests
      .markActivityRead({ ids })
      .catch((failure: unknown) => console.warn("[ActivityView] Failed to mark activity read:", failure));
  }, []);

  const load = useCallback(async () => {
    const run = ++generation.current;
    const current = state.current.token;
    if (!current) {
      setItems([]);
      setNextCursor(null);
      setHasMore(false);
      setLoading(false);
      return;
    }
    setLoading(true);
    setError(null);
    try {
      const page = await loadPage(state.current.api);
      if (run !== generation.current) return;
      setItems(mergePage([], page.items));
      setNextCursor(page.nextCursor);
      setHasMore(page.hasMore);
      markRead(page.items);
    } catch (failure) {
      if (run !== generation.current) return;
      setItems([]);
      setNextCursor(null);
      setHasMore(false);
      setError(errorText(failure, "Failed to load activity"));
    } finally {
      if (run === generation.current) setLoading(false);
    }
  }, [markRead]);

  const loadMore = useCallback(async () => {
    const {
      token: current,
      nextCursor: cursor,
      hasMore: more,
      loading: busy,
      loadingMore: busyMore,
    } = state.current;
    if (!current || !cursor || !more || busy || busyMore) return;
    const run = generation.current;
    state.current.loadingMore = true;
    setLoadingMore(true);
    setError(null);
    try {
      const page = await loadPage(state.current.api, cursor);
      if (run !== generation.current) return;
      setItems((listed) => mergePage(listed, page.items));
      setNextCursor(page.nextCursor);
      setHasMore(page.hasMore);
      markRead(page.items);
    } catch (failure) {
      if (run === generation.current) setError(errorText(failure, "Failed to load more activity"));
    } finally {
      if (run === generation.current) setLoadingMore(false);
    }
  }, [markRead]);

  // What arrives while the feed is open goes on top; the first page is asked for again.
  const refreshTop = useCallback(async () => {
    const { token: current, loading: busy } = state.current;
    if (!current || busy) return;
    const run = generation.current;
    try {
      const page = await loadPage(state.current.api);
      if (run !== generation.current) return;
      let added: ActivityItem[] = [];
      setItems((listed) => {
        const known = new Set(listed.map((item) => item.id));
        added = page.items.filter((item) => !known.has(item.id));
        return added.length ? mergePage(added, listed) : listed;
      });
      markRead(added);
    } catch {
      // The next arrival or "Refresh" tries again.
    }
  }, [markRead]);

  // biome-ignore lint/correctness/useExhaustiveDependencies: a new token loads the feed afresh
  useEffect(() => {
    void load();
    return () => {
      generation.current++;
    };
  }, [load, token]);

  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const stop = events.on("activityAdded", () => {
      clearTimeout(timer);
      timer = setTimeout(() => void refreshTop(), 100);
    });
    return () => {
      clearTimeout(timer);
      stop();
    };
  }, [events, refreshTop]);

  const scroller = useRef<HTMLDivElement>(null);
  const marker = useRef<HTMLDivElement>(null);
  const idle = !loading && !loadingMore && hasMore;
  useEffect(() => {
    const target = marker.current;
    if (!idle || !target || typeof IntersectionObserver === "undefined") return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const observer = new IntersectionObserver(
      (entries) => {
        if (!entries.some((entry) => entry.isIntersecting)) return;
        // A new sighting within the wait starts the wait again.
        clearTimeout(timer);
        timer = setTimeout(() => void loadMore(), LOAD_MORE_WAIT_MS);
      },
      { root: scroller.current, rootMargin: `0px 0px ${NEAR_END_PX}px 0px` },
    );
    observer.observe(target);
    return () => {
      clearTimeout(timer);
      observer.disconnect();
    };
  }, [idle, loadMore]);

  const unread = items.filter((item) => item.unread).length;
  const shown = filterItems(items, filter);
  const hint = FILTERS.find((f) => f.name === filter)?.hint ?? "";

  return (
    <section aria-label="Activity" className="flex min-h-0 flex-1 flex-col">
      <header className="flex items-center gap-3 border-b border-hair px-6 py-4">
        <h1 className="text-lg font-semibold">Activity</h1>
        {unread > 0 && (
          <span
            data-testid="activity-unread-count"
            className="rounded-full bg-primary px-2 text-xs text-primary-foreground"
          >
            {unread}
          </span>
        )}
        <div className="flex-1" />
        <Button variant="outline" size="sm" disabled={loading} onClick={() => void load()}>
          Refresh
        </Button>
      </header>
      <fieldset aria-label="Filter activity" className="flex gap-2 px-6 py-3">
        {FILTERS.map(({ name }) => (
          <Button
            key={name}
            size="sm"
            variant={filter === name ? "secondary" : "ghost"}
            aria-pressed={filter === name}
            onClick={() => setFilter(name)}
          >
            {name}
          </Button>
        ))}
      </fieldset>
      {error && <ErrorAlert className="mx-6 mb-3">{error}</ErrorAlert>}
      <div ref={scroller} className="min-h-0 flex-1 overflow-y-auto px-6 pb-6">
        {loading ? (
          <Placeholders count={7} />
        ) : shown.length === 0 ? (
          <div className="py-16 text-center">
            <p className="font-medium">No activity yet</p>
            <p className="mt-1 text-sm text-ink-muted">{hint}</p>
          </div>
        ) : (
          <ul aria-label="Activity items" className="flex flex-col gap-2">
            {shown.map((item) => (
              <li key={item.id}>
                <ActivityRow item={item} onOpen={() => onOpenItem(item)} />
              </li>
            ))}
          </ul>
        )}
        {!loading && loadingMore && <Placeholders count={1} />}
        {!loading && !hasMore && items.length > 0 && (
          <p className="py-4 text-center text-sm text-ink-muted">You're caught up.</p>
        )}
        <div ref={marker} data-testid="activity-end" className="h-px" />
      </div>
    </section>
  );
}

function Placeholders({ count }: { count: number }) {
  return (
    <div role="status" aria-label="Loading activity" className="flex flex-col gap-2">
      {Array.from({ length: count }, (_, row) => (
        // biome-ignore lint/suspicious/noArrayIndexKey: placeholder rows at fixed positions
        <div key={row} className="h-20 animate-pulse rounded-lg bg-surface-sunken" />
      ))}
    </div>
  );
}

const KIND_ICONS = {
  mention: AtSign,
  channel_mention: AtSign,
  here_mention: AtSign,
  keyword: Key,
  thread_reply: MessageSquare,
  reaction: SmilePlus,
  missed_call: PhoneMissed,
} as const;

function ActivityRow({ item, onOpen }: { item: ActivityItem; onOpen(): void }) {
  const KindIcon = KIND_ICONS[item.kind];
  // A channel's "#" is in its name already; only a direct message has a mark of its own.
  return (
    <button
      type="button"
      data-activity-id={item.id}
      onClick={onOpen}
      className={cn(
        "flex w-full cursor-pointer gap-3 rounded-lg border border-hair p-3 text-left hover:bg-hover",
        item.unread && "bg-surface",
      )}
    >
      <span className="relative">
        <InitialsAvatar colourKey={item.actor.id} initials={actorInitials(item.actor.name)} size={36} />
        <KindIcon
          aria-hidden
          size={14}
          className="absolute -bottom-1 -right-1 rounded-full bg-surface p-0.5"
        />
      </span>
      <span className="flex min-w-0 flex-1 flex-col gap-1">
        <span className="flex flex-wrap items-center gap-1 text-sm">
          <strong>{item.actor.name}</strong>
          <span>{actionText(item)}</span>
          <span className="inline-flex items-center gap-0.5 rounded bg-surface-sunken px-1.5 text-xs text-ink-muted">
            {item.isDm && <User aria-hidden size={11} />}
            {locationText(item)}
          </span>
          {item.unread && (
            <span role="img" aria-label="Unread activity" className="h-2 w-2 rounded-full bg-signal" />
          )}
        </span>
        <span
          className="message-content line-clamp-3 text-sm text-ink-muted"
          // Sanitised by the message renderer: other users' HTML never runs here.
          // biome-ignore lint/security/noDangerouslySetInnerHtml: renderMessageHtml sanitises; links become text
          dangerouslySetInnerHTML={{ __html: renderPreviewHtml(item.previewText) }}
        />
        <span className="text-xs text-ink-muted">
          {kindLabel(item.kind)} · {item.timestampLabel}
        </span>
      </span>
    </button>
  );
}

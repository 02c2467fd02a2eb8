// The "home" view: every pin of the workspace, the user's bookmarks and the workspace's posts.

import { chatApi } from "@client/chat";
import { ErrorAlert } from "@client/core/ui/Alert";
import type { BookmarkSummary, PinSummary } from "@client/shared/records";
import { renderPreviewHtml } from "@client/shared/richtext/previewHtml";
import * as Tabs from "@radix-ui/react-tabs";
import { type ReactElement, type ReactNode, useEffect, useState } from "react";
import { homeDate } from "./activity";
import { PostsScreen } from "./posts/PostsScreen";
import { type PostsApi, postsApi } from "./posts/postsApi";

export interface HomeApi {
  fetchAllBookmarks(): Promise<{ bookmarks: BookmarkSummary[] }>;
  fetchAllPins(): Promise<{ pins: PinSummary[] }>;
}

export interface HomeViewProps {
  token: string | null;
  currentUserId: string | null;
  onOpenMessage(channelId: string, messageId: string): void;
  api?: HomeApi;
  posts?: PostsApi;
}

export function HomeView({
  token,
  currentUserId,
  onOpenMessage,
  api = chatApi,
  posts = postsApi,
}: HomeViewProps): ReactElement {
  const [pins, setPins] = useState<PinSummary[]>([]);
  const [bookmarks, setBookmarks] = useState<BookmarkSummary[]>([]);
  const [postCount, setPostCount] = useState(0);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (!token) return;
    let live = true;
    setLoading(true);
    setError(null);
    (async () => {
      try {
        const marked = await api.fetchAllBookmarks();
        const pinned = await api.fetchAllPins();
        if (!live) return;
        setBookmarks(marked.bookmarks);
        setPins(pinned.pins);
      } catch (failure) {
        console.error("Failed to load home data:", failure);
        if (live)
          setError(failure instanceof Error && failure.message ? failure.message : "Failed to load data");
      } finally {
        if (live) setLoading(false);
      }
    })();
    // The tab's count is the home view's own copy of the list.
    posts.listPosts().then(
      (list) => live && setPostCount(list.length),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [token, api, posts]);

  return (
    <section aria-label="Home" className="flex min-h-0 flex-1 flex-col">
      <header className="border-b border-hair px-6 py-4">
        <h1 className="text-lg font-semibold">Home</h1>
      </header>
      <div className="min-h-0 flex-1 overflow-y-auto px-6 py-4">
        {loading ? (
          <div role="status" aria-label="Loading home" className="flex flex-col gap-2">
            {Array.from({ length: 6 }, (_, row) => (
              // biome-ignore lint/suspicious/noArrayIndexKey: placeholder rows at fixed positions
              <div key={row} className="h-16 animate-pulse rounded-lg bg-surface-sunken" />
            ))}
          </div>
        ) : error ? (
          <ErrorAlert>Error: {error}</ErrorAlert>
        ) : (
          <Tabs.Root defaultValue="pins">
            <Tabs.List aria-label="Home" className="mb-4 flex gap-1 border-b border-hair">
              <Tab value="pins" label="Pins" count={pins.length} />
              <Tab value="bookmarks" label="Bookmarks" count={bookmarks.length} />
              <Tab value="posts" label="Posts" count={postCount} />
            </Tabs.List>
            <Tabs.Content value="pins">
              {pins.length === 0 ? (
                <Empty title="No pinned messages" detail="Pin important messages to find them quickly" />
              ) : (
                <ul className="flex flex-col gap-2">
                  {pins.map((pin) => (
                    <li key={pin.pinId}>
                      <SavedRow entry={pin} date={pin.pinnedAt} onOpen={onOpenMessage} />
                    </li>
                  ))}
                </ul>
              )}
            </Tabs.Content>
            <Tabs.Content value="bookmarks">
              {bookmarks.length === 0 ? (
                <Empty title="No bookmarks" detail="Bookmark messages to save them for later" />
              ) : (
                <ul className="flex flex-col gap-2">
                  {bookmarks.map((bookmark) => (
                    <li key={bookmark.bookmarkId}>
                      <SavedRow entry={bookmark} date={bookmark.createdAt} onOpen={onOpenMessage} />
                    </li>
                  ))}
                </ul>
              )}
            </Tabs.Content>
            <Tabs.Content value="posts">
              <PostsScreen
                token={token}
                currentUserId={currentUserId}
                api={posts}
                onCountChange={setPostCount}
              />
            </Tabs.Content>
          </Tabs.Root>
        )}
      </div>
    </section>
  );
}

function Tab({ value, label, count }: { value: string; label: string; count: number }) {
  return (
    <Tabs.Trigger
      value={value}
      className="-mb-px cursor-pointer border-b-2 border-transparent px-3 py-2 text-sm data-[state=active]:border-ink data-[state=active]:font-medium"
    >
      {label}
      {count > 0 && (
        <span className="ml-1.5 rounded-full bg-surface-sunken px-1.5 text-xs" data-testid={`${value}-count`}>
          {count}
        </span>
      )}
    </Tabs.Trigger>
  );
}

function Empty({ title, detail }: { title: string; detail: string }): ReactNode {
  return (
    <div className="py-16 text-center">
      <p className="font-medium">{title}</p>
      <p className="mt-1 text-sm text-ink-muted">{detail}</p>
    </div>
  );
}

interface Saved {
  channelId: string;
  channelName: string;
  messageId: string;
  messageText: string | null;
  messageDeleted: boolean;
}

function SavedRow({
  entry,
  date,
  onOpen,
}: {
  entry: Saved;
  date: string | number;
  onOpen(channelId: string, messageId: string): void;
}) {
  return (
    <button
      type="button"
      data-saved-message={entry.messageId}
      onClick={() => onOpen(entry.channelId, entry.messageId)}
      className="flex w-full cursor-pointer flex-col gap-1 rounded-lg border border-hair p-3 text-left hover:bg-hover"
    >
      <span className="flex items-center gap-2 text-xs text-ink-muted">
        <span className="font-medium text-ink">#{entry.channelName}</span>
        <span>{homeDate(date)}</span>
      </span>
      {entry.messageDeleted ? (
        <span className="text-sm italic text-ink-muted">Message deleted</span>
      ) : entry.messageText !== null ? (
        <span
          className="message-content line-clamp-3 text-sm"
          // biome-ignore lint/security/noDangerouslySetInnerHtml: renderMessageHtml sanitises; links become text
          dangerouslySetInnerHTML={{ __html: renderPreviewHtml(entry.messageText) }}
        />
      ) : (
        <span className="text-sm italic text-ink-muted">Message unavailable</span>
      )}
    </button>
  );
}

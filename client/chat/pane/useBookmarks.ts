import { useCallback, useEffect, useRef, useState } from "react";
import { usePaneServices } from "./services";

const NONE: ReadonlySet<string> = new Set();

export interface ChannelBookmarks {
  bookmarked: ReadonlySet<string>;
  toggle: (messageId: string) => Promise<void>;
}

/**
 * The ids of the messages the user bookmarked in a channel. A toggle shows at once and is
 * rolled back when the service refuses it.
 */
export function useChannelBookmarks(channelId: string, token: string | null): ChannelBookmarks {
  const { api } = usePaneServices();
  const [state, setState] = useState<{ channelId: string; ids: ReadonlySet<string> }>({
    channelId,
    ids: NONE,
  });
  const latest = useRef({ channelId, token });
  latest.current = { channelId, token };

  useEffect(() => {
    if (!token) return;
    let current = true;
    api.fetchChannelBookmarks({ channelId }).then(
      (answer) => {
        if (!current) return;
        const ids = Array.isArray(answer.messageIds) ? answer.messageIds.map(String) : [];
        setState({ channelId, ids: new Set(ids) });
      },
      (error: unknown) => {
        if (current) console.error("Failed to load bookmarks:", error);
      },
    );
    return () => {
      current = false;
    };
  }, [api, channelId, token]);

  const bookmarked = state.channelId === channelId ? state.ids : NONE;
  const shown = useRef(bookmarked);
  shown.current = bookmarked;

  const toggle = useCallback(
    async (messageId: string) => {
      const { channelId: inChannel, token } = latest.current;
      if (!token) return;
      const adding = !shown.current.has(messageId);
      const flip = (add: boolean, rollback: boolean) =>
        setState((previous) => {
          // A rollback after the user moved to another channel has nothing left to undo.
          if (rollback && previous.channelId !== inChannel) return previous;
          const ids = new Set(previous.channelId === inChannel ? previous.ids : NONE);
          if (add) ids.add(messageId);
          else ids.delete(messageId);
          return { channelId: inChannel, ids };
        });
      flip(adding, false);
      try {
        if (adding) {
          await api.addBookmark({ channelId: inChannel, messageId });
        } else {
          const { bookmarks } = await api.fetchAllBookmarks();
          const match = (Array.isArray(bookmarks) ? bookmarks : []).find(
            (entry) => entry.channelId === inChannel && String(entry.messageId) === messageId,
          );
          if (match) await api.deleteBookmark({ bookmarkId: match.bookmarkId });
        }
      } catch (error) {
        console.error("Failed to toggle bookmark:", error);
        flip(!adding, true);
      }
    },
    [api],
  );

  return { bookmarked, toggle };
}

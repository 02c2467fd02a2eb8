// The search field's dialog: jump to a channel, a direct message or a person by typing a
// few letters, and find messages in the channels the user can see.

import { chatApi } from "@client/chat";
import { cn } from "@client/core/ui/cn";
import { Dialog, DialogContent, DialogTitle } from "@client/core/ui/Dialog";
import { displayName } from "@client/shared/avatar";
import {
  type Channel,
  channelDisplayName,
  recordList,
  toMessage,
  toThreadReply,
} from "@client/shared/records";
import { Hash, Lock, MessageSquare, Search, User } from "lucide-react";
import { type KeyboardEvent, type ReactElement, useEffect, useMemo, useRef, useState } from "react";
import {
  isSearchable,
  parseSearchQuery,
  type ResolvedSearch,
  resolveSearch,
  type SnippetPart,
  snippetParts,
  snippetText,
} from "./messageSearch";
import { rankSwitchItems, readRecent, rememberRecent, type SwitchItem } from "./quickSwitch";
import type { MemberWithPresence } from "./WorkspaceDataController";

export interface MessageHit {
  channel: Channel;
  /** The message's id, or the reply's when the hit is a thread reply. */
  messageId: string;
  /** A reply's thread: its root message's id and HTML. */
  thread?: { messageId: string; text: string };
  /** The hit's text on one line, cut around the matched words, which are marked. */
  parts: SnippetPart[];
}

export interface QuickSwitcherProps {
  onClose(): void;
  channels: readonly Channel[];
  dmChannels: readonly Channel[];
  members: readonly MemberWithPresence[];
  currentUserId: string | null;
  token: string | null;
  onChooseChannel(channel: Channel): void;
  onChoosePerson(member: MemberWithPresence): void;
  onChooseMessage(hit: MessageHit): void;
}

const SEARCH_DELAY_MS = 250;
const MESSAGE_HITS = 20;

/** The workspace's messages and replies matching `search`, in the channels listed here (the ones shown). */
export async function searchVisibleChannels(
  channels: readonly Channel[],
  search: ResolvedSearch,
): Promise<MessageHit[]> {
  const byId = new Map(channels.map((channel) => [channel.id, channel]));
  const answer = (await chatApi.searchWorkspaceMessages({
    query: search.words.join(" "),
    channelId: search.channelId,
    userId: search.userId,
  })) as { messages?: unknown };
  const hits: MessageHit[] = [];
  for (const record of recordList(answer?.messages, (r: Record<string, unknown>) => r)) {
    const channel = byId.get(String(record.channel_id ?? ""));
    if (!channel) continue;
    if (record.parent_message_id !== undefined && record.parent_message_id !== null) {
      const reply = toThreadReply(record as Parameters<typeof toThreadReply>[0]);
      if (reply.deleted) continue;
      const rootText = typeof record.parent_message_text === "string" ? record.parent_message_text : "";
      hits.push({
        channel,
        messageId: reply.id,
        thread: { messageId: reply.parentMessageId, text: rootText },
        parts: snippetParts(snippetText(reply.text), search.words),
      });
    } else {
      const message = toMessage(record as Parameters<typeof toMessage>[0], null);
      if (message.deleted) continue;
      hits.push({
        channel,
        messageId: message.id,
        parts: snippetParts(snippetText(message.text), search.words),
      });
    }
    if (hits.length === MESSAGE_HITS) break;
  }
  return hits;
}

/** A hit's snippet: the matched words as marks, every part as text. */
function Snippet({ parts }: { parts: SnippetPart[] }): ReactElement {
  if (parts.length === 0) return <>(no text)</>;
  return (
    <>
      {parts.map((part, index) =>
        part.marked ? (
          // biome-ignore lint/suspicious/noArrayIndexKey: the parts of one snippet never move
          <mark key={index} className="rounded-sm bg-highlight-soft font-semibold text-ink">
            {part.text}
          </mark>
        ) : (
          // biome-ignore lint/suspicious/noArrayIndexKey: the parts of one snippet never move
          <span key={index}>{part.text}</span>
        ),
      )}
    </>
  );
}

type Row = { type: "item"; item: SwitchItem } | { type: "message"; hit: MessageHit };

export function QuickSwitcher(props: QuickSwitcherProps): ReactElement {
  const [query, setQuery] = useState("");
  const [active, setActive] = useState(0);
  const [hits, setHits] = useState<MessageHit[]>([]);
  const [searching, setSearching] = useState(false);
  const [recent] = useState(readRecent);

  const items = useMemo<SwitchItem[]>(() => {
    const dmKeys = new Set(props.dmChannels.map((c) => c.dmOtherUserEmail ?? c.name.replace(/^DM-/, "")));
    return [
      ...props.channels.map((c) => ({
        kind: "channel" as const,
        id: c.id,
        label: c.name,
        detail: c.description ?? undefined,
      })),
      ...props.dmChannels.map((c) => ({
        kind: "dm" as const,
        id: c.id,
        label: channelDisplayName(c),
        detail: c.dmOtherUserEmail,
      })),
      ...props.members
        .filter((m) => m.id !== props.currentUserId && !dmKeys.has(m.email))
        .map((m) => ({
          kind: "person" as const,
          id: m.id,
          label: displayName(m, "address"),
          detail: m.email,
        })),
    ];
  }, [props.channels, props.dmChannels, props.members, props.currentUserId]);

  const parsed = useMemo(() => parseSearchQuery(query), [query]);
  const filtered = parsed.channel !== null || parsed.person !== null;
  // With a filter typed, the query is a message search: no channel or person is named so.
  const ranked = useMemo(
    () => (filtered ? [] : rankSwitchItems(items, query, recent, 12)),
    [filtered, items, query, recent],
  );
  const resolved = useMemo(
    () => resolveSearch(parsed, [...props.channels, ...props.dmChannels], props.members, props.currentUserId),
    [parsed, props.channels, props.dmChannels, props.members, props.currentUserId],
  );
  // One key per distinct request, so that typing a blank asks nothing again.
  const searchKey = isSearchable(resolved)
    ? JSON.stringify([resolved.words, resolved.channelId ?? null, resolved.userId ?? null])
    : null;
  const latestSearch = useRef(resolved);
  latestSearch.current = resolved;

  useEffect(() => {
    setHits([]);
    if (searchKey === null || !props.token) {
      setSearching(false);
      return;
    }
    let live = true;
    setSearching(true);
    const visible = [...props.channels, ...props.dmChannels];
    const timer = setTimeout(() => {
      searchVisibleChannels(visible, latestSearch.current).then(
        (found) => {
          if (!live) return;
          setHits(found);
          setSearching(false);
        },
        (error: unknown) => {
          console.warn("[QuickSwitcher] message search failed:", error);
          if (live) setSearching(false);
        },
      );
    }, SEARCH_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [searchKey, props.token, props.channels, props.dmChannels]);

  const rows: Row[] = [
    ...ranked.map((item) => ({ type: "item" as const, item })),
    ...hits.map((hit) => ({ type: "message" as const, hit })),
  ];
  const current = Math.min(active, Math.max(rows.length - 1, 0));

  // A reply opens its thread, which takes the focus: the dialog does not hand it back then.
  const focusMoves = useRef(false);
  const choose = (row: Row | undefined) => {
    if (!row) return;
    focusMoves.current = row.type === "message" && row.hit.thread !== undefined;
    props.onClose();
    if (row.type === "message") {
      rememberRecent(row.hit.channel.id);
      props.onChooseMessage(row.hit);
      return;
    }
    const { item } = row;
    rememberRecent(item.id);
    if (item.kind === "person") {
      const member = props.members.find((m) => m.id === item.id);
      if (member) props.onChoosePerson(member);
      return;
    }
    const channel = [...props.channels, ...props.dmChannels].find((c) => c.id === item.id);
    if (channel) props.onChooseChannel(channel);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      if (rows.length === 0) return;
      const step = event.key === "ArrowDown" ? 1 : -1;
      setActive((current + step + rows.length) % rows.length);
    } else if (event.key === "Enter") {
      event.preventDefault();
      choose(rows[current]);
    }
  };

  const optionId = (index: number) => `quick-switcher-option-${index}`;
  const channelById = new Map([...props.channels, ...props.dmChannels].map((c) => [c.id, c]));

  return (
    <Dialog open onOpenChange={(open) => !open && props.onClose()}>
      <DialogContent
        aria-describedby={undefined}
        className="top-24 max-w-lg translate-y-0 p-0"
        onCloseAutoFocus={(event) => focusMoves.current && event.preventDefault()}
      >
        <DialogTitle className="sr-only">Search</DialogTitle>
        <div className="flex items-center gap-2 border-b border-hair px-4 py-3">
          <Search aria-hidden size={16} className="text-ink-muted" />
          <input
            role="combobox"
            aria-expanded="true"
            aria-controls="quick-switcher-results"
            aria-activedescendant={rows.length ? optionId(current) : undefined}
            aria-label="Search channels, people and messages"
            placeholder="Jump to a channel or person, or search messages"
            autoFocus
            value={query}
            onChange={(event) => {
              setQuery(event.target.value);
              setActive(0);
            }}
            onKeyDown={onKeyDown}
            className="min-w-0 flex-1 bg-transparent text-sm text-ink outline-none placeholder:text-ink-muted"
          />
        </div>
        <div
          id="quick-switcher-results"
          role="listbox"
          aria-label="Results"
          className="max-h-96 overflow-y-auto p-2"
        >
          {rows.map((row, index) => {
            const selected = index === current;
            const common = {
              id: optionId(index),
              role: "option" as const,
              "aria-selected": selected,
              onMouseMove: () => setActive(index),
              onMouseDown: (event: { preventDefault(): void }) => event.preventDefault(),
              onClick: () => choose(row),
              className: cn(
                "flex cursor-pointer items-center gap-2 rounded-md px-2 py-1.5 text-sm",
                selected ? "bg-active text-ink" : "text-ink",
              ),
            };
            if (row.type === "message") {
              return (
                <div key={`m-${row.hit.channel.id}-${row.hit.messageId}`} {...common}>
                  <MessageSquare aria-hidden size={14} className="shrink-0 text-ink-muted" />
                  <span className="min-w-0 flex-1 truncate">
                    <Snippet parts={row.hit.parts} />
                  </span>
                  <span className="shrink-0 text-xs text-ink-muted">
                    {row.hit.thread ? "Reply in " : ""}
                    {row.hit.channel.isDm ? channelDisplayName(row.hit.channel) : `#${row.hit.channel.name}`}
                  </span>
                </div>
              );
            }
            const { item } = row;
            const channel = channelById.get(item.id);
            const Icon =
              item.kind === "person" || item.kind === "dm" ? User : channel?.isPublic === false ? Lock : Hash;
            return (
              <div key={`${item.kind}-${item.id}`} {...common}>
                <Icon aria-hidden size={14} className="shrink-0 text-ink-muted" />
                <span className="truncate">{item.label}</span>
                {item.detail ? (
                  <span className="min-w-0 flex-1 truncate text-xs text-ink-muted">{item.detail}</span>
                ) : null}
              </div>
            );
          })}
          {resolved.unknown.length > 0 ? (
            <p className="px-2 py-3 text-sm text-ink-muted">
              No channel or person called {resolved.unknown.join(" or ")}
            </p>
          ) : rows.length === 0 && !searching ? (
            <p className="px-2 py-3 text-sm text-ink-muted">No matches</p>
          ) : null}
          {searching ? (
            <p role="status" className="px-2 py-2 text-xs text-ink-muted">
              Searching messages...
            </p>
          ) : null}
        </div>
      </DialogContent>
    </Dialog>
  );
}

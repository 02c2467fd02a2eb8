import { afterNextPaint, firstScreenPainted, markFirstScreenPainted } from "@client/core/firstPaint";
import { useStore } from "@client/core/useStore";
import type { Call, Channel, ChannelPin, ChatMessage } from "@client/shared/records";
import type { FormEvent, ReactNode, SyntheticEvent } from "react";
import { Suspense, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { ChannelHeader, type PaneChannel, type PaneMember, paneTitle } from "./ChannelHeader";
import { type PaneCallController, usePaneCall } from "./callSlot";
import { HoverState } from "./hoverState";
import { MessageList, type MessageListHandle } from "./MessageList";
import { type MessageActions, MessageActionsContext } from "./messageActions";
import { UserProfilePanel } from "./profilePanelOnDemand";
import { SidePanel } from "./SidePanel";
import { usePaneServices } from "./services";
import { useChannelBookmarks } from "./useBookmarks";

export type SendMessageEvent = FormEvent | SyntheticEvent | { preventDefault(): void } | null;

/** What the composer gets from the pane; its draft it holds itself, so typing renders no pane. */
export interface ComposerSlotProps {
  channel: PaneChannel;
  onSendMessage: (event: SendMessageEvent, attachmentIds?: string[], text?: string) => void;
  token: string | null;
  currentUserId: string | null;
}

/** What the channel settings panel gets from the pane. */
export interface ChannelDetailsSlotProps {
  channel: PaneChannel;
  onClose: () => void;
  onChannelUpdated: (fields: Partial<Channel>) => void;
  onChannelDeleted: () => void;
}

export interface ChatAreaProps {
  channel: PaneChannel;
  /** The channel's messages in timeline order. */
  messages: readonly ChatMessage[];
  pins: readonly ChannelPin[];
  loading: boolean;
  error: string | null;
  currentUserId: string | null;
  token: string | null;
  /** The calls feature's controller; the call buttons stay disabled without one. */
  callController: PaneCallController | null;
  /** Puts a text into the channel's composer (the assistant's quick prompts). */
  onMessageTextChange: (text: string) => void;
  onSendMessage: (event: SendMessageEvent, attachmentIds?: string[], text?: string) => void;
  onRetryMessage: (messageId: string) => void;
  onOpenThread: (messageId: string, messageText: string) => void;
  onChannelUpdated: (fields: Partial<Channel>) => void;
  onChannelDeleted: () => void;
  onInitialScrollComplete?: () => void;
  /** Workspace members for the header's avatar row. */
  members?: readonly PaneMember[];
  /** The composer at the bottom of the pane. */
  renderComposer?: (props: ComposerSlotProps) => ReactNode;
  /** The banner of a call running in this channel (or of one that failed to start). */
  renderCallCard?: (call: Call | null) => ReactNode;
  /** The channel settings panel beside the pane. */
  renderChannelDetails?: (props: ChannelDetailsSlotProps) => ReactNode;
  /** When given, "Channel details" is handled by the host instead of the pane's own panel. */
  onOpenChannelDetails?: () => void;
  /** A message to bring into view once the channel has loaded (an activity row, a pin of Home). */
  jumpToMessageId?: string | null;
  /** Called once the jump to `jumpToMessageId` has run, found or not. */
  onJumpedToMessage?: (found: boolean) => void;
}

const NO_MEMBERS: readonly PaneMember[] = [];
const latestJumpHandler = (handler?: (found: boolean) => void) => handler ?? (() => {});
const NO_MESSAGES: readonly ChatMessage[] = [];

type Panel = { kind: "details" } | { kind: "profile"; userId: string } | null;

function Skeleton({ rows }: { rows: number }) {
  return (
    <div role="status" aria-label="Loading messages" className="flex flex-col gap-5 p-4">
      {Array.from({ length: rows }, (_, row) => (
        // biome-ignore lint/suspicious/noArrayIndexKey: placeholder rows at fixed positions
        <div key={row} className="flex animate-pulse gap-3">
          <div className="h-10 w-10 shrink-0 rounded-full bg-surface-sunken" />
          <div className="flex flex-1 flex-col gap-2">
            <div className="h-3 w-32 rounded bg-surface-sunken" />
            <div className="h-3 w-3/4 rounded bg-surface-sunken" />
          </div>
        </div>
      ))}
    </div>
  );
}

function ComposerPlaceholder() {
  return (
    <div
      role="note"
      className="rounded-lg border border-dashed border-hair-strong px-4 py-3 text-sm text-ink-muted"
    >
      The message composer is not built yet.
    </div>
  );
}

/** The channel pane: header, timeline, composer and the panels beside them. */
export function ChatArea(props: ChatAreaProps) {
  // Everything the pane holds for a channel starts afresh with another channel.
  return <ChannelPane key={props.channel.id} {...props} />;
}

function ChannelPane(props: ChatAreaProps) {
  const { channel, token, currentUserId, callController } = props;
  const { store, api } = usePaneServices();
  const snapshot = useStore(store);
  // Until the store holds this channel, what it holds belongs to another one.
  const ours = snapshot.channelId === channel.id;
  const loading = props.loading || (!ours && !props.error);
  const messages = ours ? props.messages : NO_MESSAGES;

  const [hover] = useState(() => new HoverState());
  const [panel, setPanel] = useState<Panel>(null);
  const containerRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<MessageListHandle>(null);
  const bookmarks = useChannelBookmarks(channel.id, token);
  const call = usePaneCall(callController, channel.id);

  const latest = useRef({ props, bookmarks });
  latest.current = { props, bookmarks };

  const pinned = useMemo(() => new Set(props.pins.map((pin) => String(pin.messageId))), [props.pins]);

  const togglePin = useCallback(
    (messageId: string) => {
      const { pins } = latest.current.props;
      const isPinned = pins.some((pin) => String(pin.messageId) === messageId);
      // The pin list changes only when the realtime event arrives.
      const request = isPinned
        ? api.withStoredToken.unpinMessage(channel.id, messageId)
        : api.withStoredToken.pinMessage(channel.id, messageId);
      request.catch((error: unknown) =>
        console.error(isPinned ? "Failed to unpin message:" : "Failed to pin message:", error),
      );
    },
    [api, channel.id],
  );

  const actions = useMemo<MessageActions>(
    () => ({
      channelId: channel.id,
      token,
      currentUserId,
      hover,
      openThread: (messageId, text) => latest.current.props.onOpenThread(messageId, text),
      retry: (messageId) => latest.current.props.onRetryMessage(messageId),
      togglePin,
      toggleBookmark: (messageId) => void latest.current.bookmarks.toggle(messageId),
      openProfile: (userId) => setPanel({ kind: "profile", userId }),
    }),
    [channel.id, token, currentUserId, hover, togglePin],
  );

  useEffect(() => {
    if (!loading) callController?.refreshActiveCall(channel.id);
  }, [callController, channel.id, loading]);

  // The first channel shown with its rows (or its empty intro) is the first screen's paint.
  useEffect(() => {
    if (!loading && !firstScreenPainted()) return afterNextPaint(markFirstScreenPainted);
  }, [loading]);

  // A message asked for from elsewhere is brought into view once the timeline is there.
  const { jumpToMessageId, onJumpedToMessage } = props;
  const jumpDone = useRef(latestJumpHandler(onJumpedToMessage));
  jumpDone.current = latestJumpHandler(onJumpedToMessage);
  useEffect(() => {
    if (loading || !jumpToMessageId) return;
    const list = listRef.current;
    if (!list) return;
    void list.jumpTo(jumpToMessageId).then((found) => jumpDone.current(found));
  }, [loading, jumpToMessageId]);

  // The first pin's message is brought into view, paging back to it when it is not loaded yet.
  const showFirstPin = () => {
    const first = props.pins[0];
    if (first) void listRef.current?.jumpTo(String(first.messageId));
  };

  const openDetails = () => {
    if (props.onOpenChannelDetails) props.onOpenChannelDetails();
    else setPanel((current) => (current?.kind === "details" ? null : { kind: "details" }));
  };
  const closePanel = () => setPanel(null);

  return (
    <div className="flex h-full min-h-0 min-w-0 flex-1">
      <div className="flex min-w-0 flex-1 flex-col">
        <ChannelHeader
          channel={channel}
          members={props.members ?? NO_MEMBERS}
          currentUserId={currentUserId}
          pins={props.pins}
          call={call}
          onShowFirstPin={showFirstPin}
          onStartCall={(kind) => callController?.startCall(channel.id, kind)}
          onDetails={openDetails}
        />
        {props.renderCallCard ? props.renderCallCard(call.activeCall) : null}
        <div
          ref={containerRef}
          role="log"
          aria-label="Messages"
          // Messages kept from an earlier run until the service answers; the strip tells the rest.
          data-restored={ours && snapshot.restored ? "" : undefined}
          // The list keeps the reader's place itself; the browser's own anchoring would fight it.
          className="min-h-0 flex-1 overflow-y-auto pb-4 [overflow-anchor:none]"
        >
          {props.error ? (
            <p role="alert" className="p-4 text-sm text-danger">
              {`Error: ${props.error}`}
            </p>
          ) : loading ? (
            <Skeleton rows={6} />
          ) : (
            <MessageActionsContext.Provider value={actions}>
              <MessageList
                store={store}
                channelId={channel.id}
                channelName={channel.name}
                directWith={channel.isDm ? paneTitle(channel) : undefined}
                description={channel.description}
                messages={messages}
                pinned={pinned}
                bookmarked={bookmarks.bookmarked}
                loadingOlder={ours && snapshot.loadingOlder}
                hasMoreMessages={ours && snapshot.hasMoreMessages}
                token={token}
                currentUserId={currentUserId}
                containerRef={containerRef}
                handle={listRef}
                onInitialScrollComplete={props.onInitialScrollComplete}
              />
            </MessageActionsContext.Provider>
          )}
        </div>
        <div className="shrink-0 px-4 pb-4">
          {loading ? (
            <div className="h-12 animate-pulse rounded-lg bg-surface-sunken" />
          ) : props.renderComposer ? (
            props.renderComposer({
              channel,
              onSendMessage: props.onSendMessage,
              token,
              currentUserId,
            })
          ) : (
            <ComposerPlaceholder />
          )}
        </div>
      </div>
      {panel?.kind === "profile" ? (
        <Suspense fallback={null}>
          <UserProfilePanel
            userId={panel.userId}
            token={token}
            currentUserId={currentUserId}
            onClose={closePanel}
          />
        </Suspense>
      ) : panel?.kind === "details" ? (
        props.renderChannelDetails ? (
          props.renderChannelDetails({
            channel,
            onClose: closePanel,
            onChannelUpdated: props.onChannelUpdated,
            onChannelDeleted: props.onChannelDeleted,
          })
        ) : (
          <SidePanel title="Channel details" onClose={closePanel}>
            <p className="text-sm text-ink-muted">Channel settings are not built yet.</p>
          </SidePanel>
        )
      ) : null}
    </div>
  );
}

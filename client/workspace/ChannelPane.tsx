// The selected channel beside its thread panel.

import { CallBanner, type CallController } from "@client/calls";
import {
  AssistantChatArea,
  ChannelComposer,
  type ChannelSnapshot,
  ChatArea,
  type ChatAreaProps,
  type ComposerDrafts,
  chatApi,
  loadThreadPanel,
  type MessageSender,
  selectOrderedMessages,
  useMessaging,
  usePins,
} from "@client/chat";
import {
  type Channel,
  channelDisplayName,
  isAssistantChannel,
  type OrgMember,
  type PresenceEntry,
  type ProfileChange,
} from "@client/shared/records";
import { MentionMembersProvider } from "@client/shared/richtext/mentionMembers";
import { lazy, type ReactElement, Suspense, useEffect, useMemo, useState } from "react";
import type { WorkspaceDataController, WorkspaceSnapshot } from "./WorkspaceDataController";

// Panels opened by the reader arrive when first opened, so the first screen's script stays small.
const ThreadPanel = lazy(() => loadThreadPanel().then((component) => ({ default: component })));
const ChannelInfoPanel = lazy(() => import("@client/admin").then((m) => ({ default: m.ChannelInfoPanel })));

/** The thread the side panel shows: its root message and that message's text. */
export interface SelectedThread {
  messageId: string;
  text: string;
  /** A reply to show first (a search hit). */
  replyId?: string;
}

export interface ChannelPaneProps {
  channel: Channel;
  data: WorkspaceSnapshot;
  timeline: ChannelSnapshot;
  thread: SelectedThread | null;
  setThread(thread: SelectedThread | null): void;
  drafts: ComposerDrafts;
  sender: MessageSender;
  controller: WorkspaceDataController;
  callController: CallController;
  /** A message to bring into view once the channel has loaded. */
  jumpToMessageId?: string | null;
  onJumpedToMessage?: () => void;
}

/**
 * A private channel's own members for the header's avatars (the workspace's would show
 * people who cannot see it); null for public channels and until they have loaded.
 */
function usePrivateChannelMembers(channel: Channel, token: string | null): OrgMember[] | null {
  const [members, setMembers] = useState<{ channelId: string; list: OrgMember[] } | null>(null);
  const isPrivate = !channel.isPublic && !channel.isDm;
  useEffect(() => {
    if (!isPrivate || !token) return;
    let live = true;
    chatApi.listChannelMembers({ channelId: channel.id, token }).then(
      (answer) => live && setMembers({ channelId: channel.id, list: answer.members }),
      () => live && setMembers({ channelId: channel.id, list: [] }),
    );
    return () => {
      live = false;
    };
  }, [isPrivate, channel.id, token]);
  if (!isPrivate) return null;
  return members?.channelId === channel.id ? members.list : [];
}

export function ChannelPane(props: ChannelPaneProps): ReactElement {
  const { channel, data, timeline, controller } = props;
  const { events } = useMessaging().realtime;
  // Stable subscriptions, so the open details panel subscribes once.
  const live = useMemo(
    () => ({
      presence: (listener: (users: PresenceEntry[]) => void) => events.on("presenceBatch", listener),
      names: (listener: (orgId: string | null, change: ProfileChange) => void) =>
        events.on("userProfileUpdated", listener),
    }),
    [events],
  );
  const pins = usePins(channel.id, data.token);
  const privateMembers = usePrivateChannelMembers(channel, data.token);
  const paneProps: ChatAreaProps = {
    channel,
    messages: selectOrderedMessages(timeline),
    pins,
    loading: timeline.loading,
    error: timeline.error,
    currentUserId: data.userId,
    token: data.token,
    callController: props.callController,
    renderCallCard: (call) => (
      <CallBanner controller={props.callController} channelId={channel.id} call={call} />
    ),
    members: privateMembers ?? data.orgMembers,
    onMessageTextChange: (text) => props.drafts.set(channel.id, text),
    onSendMessage: (event, attachmentIds, text) =>
      void props.sender.handleSendMessage(event, attachmentIds, text),
    onRetryMessage: (id) => void props.sender.handleRetryMessage(id),
    onOpenThread: (messageId, text) => props.setThread({ messageId, text }),
    onChannelUpdated: (fields) => controller.handleChannelUpdated(fields),
    onChannelDeleted: () => controller.handleChannelDeleted(),
    jumpToMessageId: props.jumpToMessageId ?? null,
    onJumpedToMessage: props.onJumpedToMessage,
    renderComposer: (slot) => (
      <ChannelComposer
        channel={slot.channel}
        drafts={props.drafts}
        onSendMessage={slot.onSendMessage}
        token={slot.token}
        members={data.orgMembers}
        createPoll={chatApi.createPoll}
      />
    ),
    renderChannelDetails: (slot) => (
      <Suspense fallback={null}>
        <ChannelInfoPanel
          // A direct message cannot be renamed, so it is shown by the person it is with.
          channel={channel.isDm ? { ...channel, name: channelDisplayName(channel) } : channel}
          token={data.token}
          open
          onOpenChange={(open) => !open && slot.onClose()}
          onChannelUpdated={slot.onChannelUpdated}
          onChannelDeleted={slot.onChannelDeleted}
          subscribePresence={live.presence}
          subscribeNames={live.names}
        />
      </Suspense>
    ),
  };
  return (
    <div className="flex min-h-0 min-w-0 flex-1">
      <MentionMembersProvider members={data.orgMembers}>
        {isAssistantChannel(channel) ? <AssistantChatArea {...paneProps} /> : <ChatArea {...paneProps} />}
        {props.thread && (
          <Suspense fallback={null}>
            <ThreadPanel
              // Another sought reply of the same thread opens it afresh at that reply.
              key={`${channel.id}:${props.thread.messageId}:${props.thread.replyId ?? ""}`}
              channelId={channel.id}
              parentMessageId={props.thread.messageId}
              parentMessageText={props.thread.text}
              currentUserId={data.userId}
              token={data.token}
              focusReplyId={props.thread.replyId ?? null}
              onClose={() => props.setThread(null)}
              drafts={props.drafts}
            />
          </Suspense>
        )}
      </MentionMembersProvider>
    </div>
  );
}

// The live channel list of the active workspace: every change to it (a load, realtime
// events, channels made, changed or deleted from the screen) as one reducer over the
// list, with the read markers that keep its unread counts right.

import type { ReadMarkers } from "@client/chat";
import type { Channel, ChatMessage } from "@client/shared/records";

export type ChannelListEvent =
  /** A fresh answer of the channel list. */
  | { type: "loaded"; channels: readonly Channel[]; orgId: string }
  | { type: "unread"; channelId: string; count: number; seq: number }
  /** A realtime message; `readingChannelId` is the channel the user is reading, if any. */
  | {
      type: "message";
      channelId: string;
      message: ChatMessage;
      readingChannelId: string | null;
      currentUserId: string | null;
    }
  | { type: "deleted"; channelId: string }
  /** Made from the screen (create-channel dialog): it replaces an entry with its id. */
  | { type: "created"; channel: Channel; orgId: string }
  /** A direct message opened with a member: listed unless it already is. */
  | { type: "directMessage"; channel: Channel; orgId: string; now: number }
  | { type: "updated"; channelId: string; fields: Partial<Channel> }
  /** The channel being read shows unread messages: it is read up to the timeline's newest message. */
  | { type: "openedUnread"; channelId: string; timelineSeq: number | null };

function byCreation(a: Channel, b: Channel): number {
  return Date.parse(a.createdAt) - Date.parse(b.createdAt) || 0;
}

function withOrg(channel: Channel, orgId: string): Channel {
  return channel.orgId ? channel : { ...channel, orgId: orgId };
}

/**
 * The list after one event. The read markers take part in the unread rules and send the read
 * receipts those rules call for; the list itself is never changed in place.
 */
export function reduceChannelList(
  channels: readonly Channel[],
  event: ChannelListEvent,
  markers: ReadMarkers,
): Channel[] {
  switch (event.type) {
    case "loaded":
      return markers.reconcileLoadedChannels(
        event.channels.map((c) => withOrg(c, event.orgId)).sort(byCreation),
      );
    case "unread":
      return markers.applyUnreadUpdate([...channels], event.channelId, event.count, event.seq);
    case "message":
      return markers.applyRealtimeMessage(
        [...channels],
        event.channelId,
        event.message,
        event.readingChannelId,
        event.currentUserId,
      );
    case "deleted":
      return channels.filter((c) => c.id !== event.channelId);
    case "created": {
      const added = withOrg(event.channel, event.orgId);
      return [...channels.filter((c) => c.id !== added.id), added];
    }
    case "directMessage": {
      if (channels.some((c) => c.id === event.channel.id)) return [...channels];
      const added: Channel = {
        ...withOrg(event.channel, event.orgId),
        description: null,
        isPublic: false,
        createdAt: new Date(event.now).toISOString(),
        lastReadAt: null,
        unreadCount: 0,
      };
      return [...channels, added];
    }
    case "updated":
      return channels.map((c) => (c.id === event.channelId ? { ...c, ...event.fields } : c));
    case "openedUnread":
      return channels.map((c) =>
        c.id === event.channelId && c.unreadCount > 0 ? markers.markOpenChannelRead(c, event.timelineSeq) : c,
      );
  }
}

import type { ReadReceipt } from "@client/realtime";
import {
  type Channel,
  type ChatMessage,
  channelNewestSeq,
  integerOrText,
  lastMessageFields,
} from "@client/shared/records";
import { type ChannelStore, highestMessageSeq } from "./channelStore";

export interface ReadMarkerDeps {
  markChannelAsRead: (channelId: string, receipt: number | Partial<ReadReceipt>) => void;
  now?: () => number;
}

/** The newest sequence number of the open timeline, null when no message has one. */
export function newestTimelineSeq(store: ChannelStore): number | null {
  const { messages, messageOrder } = store.getSnapshot();
  const highest = highestMessageSeq(messages, messageOrder);
  return highest > 0 ? highest : null;
}

/**
 * The highest sequence number the user has read in this client, per channel, and the rules
 * that keep unread counts from crossing the client's own read receipts.
 */
export class ReadMarkers {
  private readonly markers = new Map<string, number>();
  private readonly now: () => number;

  constructor(private readonly deps: ReadMarkerDeps) {
    this.now = deps.now ?? Date.now;
  }

  get(channelId: string): number | undefined {
    return this.markers.get(channelId);
  }

  raise(channelId: string, seq: number): number {
    const next = Math.max(this.markers.get(channelId) ?? 0, seq);
    this.markers.set(channelId, next);
    return next;
  }

  clear(): void {
    this.markers.clear();
  }

  /** The channel being read shows unread messages: mark it read up to what is on screen. */
  markOpenChannelRead(channel: Channel, timelineSeq: number | null): Channel {
    if (!(channel.unreadCount > 0)) return channel;
    const readUpTo = timelineSeq && timelineSeq > 0 ? timelineSeq : channelNewestSeq(channel);
    console.info("[MainApp] Marking channel as read:", channel.id.slice(0, 8), readUpTo);
    const now = this.now();
    if (readUpTo > 0) {
      this.raise(channel.id, readUpTo);
      this.deps.markChannelAsRead(channel.id, { timestamp: now, lastReadSeq: readUpTo });
    } else {
      this.deps.markChannelAsRead(channel.id, now);
    }
    return {
      ...channel,
      lastReadAt: new Date(now).toISOString(),
      ...(readUpTo > 0 ? { lastReadSeq: readUpTo } : {}),
      unreadCount: 0,
    };
  }

  /**
   * A realtime message: read at once in the channel being read; elsewhere a message of
   * someone else that is newer than what the list knows counts as unread. The service
   * leaves the counting of channels this window has joined to the window itself.
   */
  applyRealtimeMessage(
    channels: Channel[],
    channelId: string,
    message: ChatMessage,
    readingChannelId: string | null,
    currentUserId: string | null = null,
  ): Channel[] {
    const seq = message.messageSeq ?? 0;
    const reading = channelId === readingChannelId;
    if (reading && seq > 0) {
      this.raise(channelId, seq);
      this.deps.markChannelAsRead(channelId, { timestamp: this.now(), lastReadSeq: seq });
    }
    const fields = lastMessageFields(message);
    return channels.map((channel) => {
      if (channel.id !== channelId) return channel;
      const patched: Channel = { ...channel, ...fields };
      if (reading) patched.unreadCount = 0;
      else if (this.#countsAsUnread(channel, message, currentUserId))
        patched.unreadCount = channel.unreadCount + 1;
      return patched;
    });
  }

  #countsAsUnread(channel: Channel, message: ChatMessage, currentUserId: string | null): boolean {
    const seq = message.messageSeq ?? 0;
    if (seq <= 0 || message.deleted || (currentUserId !== null && message.userId === currentUserId))
      return false;
    const read = Math.max(this.markers.get(channel.id) ?? 0, integerOrText(channel.lastReadSeq, 0));
    // A message the list already shows as the newest (a frame heard twice) is counted once.
    return seq > read && seq > channelNewestSeq(channel);
  }

  /** An unread update: a count the client has already read past is stale and becomes 0. */
  applyUnreadUpdate(channels: Channel[], channelId: string, unreadCount: number, seq: number): Channel[] {
    const marker = this.markers.get(channelId);
    return channels.map((channel) => {
      if (channel.id !== channelId) return channel;
      const eventSeq = integerOrText(seq, 0);
      const newest = eventSeq > 0 ? eventSeq : channelNewestSeq(channel);
      const stale = marker !== undefined && newest > 0 && newest <= marker;
      return {
        ...channel,
        ...(newest > 0 ? { lastMessageSeq: newest } : {}),
        unreadCount: stale ? 0 : integerOrText(unreadCount, 0),
      };
    });
  }

  /** A freshly loaded channel list: counts of channels read here since are cleared. */
  reconcileLoadedChannels(channels: Channel[]): Channel[] {
    return channels.map((channel) => {
      const marker = this.markers.get(channel.id);
      const newest = channelNewestSeq(channel);
      if (marker === undefined || newest <= 0 || newest > marker || channel.unreadCount === 0) return channel;
      return {
        ...channel,
        unreadCount: 0,
        lastReadSeq: Math.max(integerOrText(channel.lastReadSeq, 0), marker),
      };
    });
  }

  /** After a reconnect: fetch what the open channel missed, and mark it read while it is being read. */
  async afterReconnect(
    store: ChannelStore,
    token: string,
    isReading: (channelId: string) => boolean = () => true,
  ): Promise<void> {
    const channelId = store.getSnapshot().channelId;
    // From the synced cursor, not the newest message shown: one's own send confirmed while
    // the socket was down sits above what others posted meanwhile.
    if (!channelId || store.syncedSeq(channelId) === null) return;
    const newest = newestTimelineSeq(store) ?? 0;
    const caughtUp = await store.catchUpFromCursor(channelId, token);
    if (caughtUp > newest && isReading(channelId)) {
      this.raise(channelId, caughtUp);
      this.deps.markChannelAsRead(channelId, { timestamp: this.now(), lastReadSeq: caughtUp });
    }
  }
}

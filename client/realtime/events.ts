// The events the realtime connection raises, one subscriber set per kind. The dispatcher
// raises them after it has updated the stores a frame concerns; views and controllers listen.
// Every event carries client records: the dispatcher has normalised what the frame brought.
import type {
  AttachmentTranscode,
  Call,
  ChannelPin,
  ChatMessage,
  MembershipChange,
  MessageEdit,
  PresenceEntry,
  ProfileChange,
  ReactionSummary,
  ThreadReply,
} from "@client/shared/records";

// A listener may be async; its rejection is logged like a throw.
type Listener<Args extends unknown[]> = (...args: Args) => unknown;

/**
 * Listeners called in the order they registered. One that throws is logged and the others
 * still run, so a broken view never starves the rest of the screen of events.
 */
export class ListenerSet<Args extends unknown[] = []> {
  private entries: Array<{ listener: Listener<Args> }> = [];

  constructor(private readonly failureText: string) {}

  add(listener: Listener<Args>): () => void {
    const entry = { listener };
    this.entries.push(entry);
    return () => {
      this.entries = this.entries.filter((candidate) => candidate !== entry);
    };
  }

  notify(...args: Args): void {
    for (const { listener } of [...this.entries]) {
      try {
        const result = listener(...args);
        if (result instanceof Promise)
          result.catch((error: unknown) => console.error(this.failureText, error));
      } catch (error) {
        console.error(this.failureText, error);
      }
    }
  }

  get size(): number {
    return this.entries.length;
  }

  clear(): void {
    this.entries = [];
  }
}

export type CallEventKind =
  "callStarted" | "callUpdated" | "callJoined" | "callLeft" | "callDeclined" | "callMissed" | "callEnded";

export type ChatEventMap = {
  unread: [channelId: string, unreadCount: number, seq: number];
  channelDeleted: [channelId: string];
  channelMembershipAdded: [channelId: string, orgId: string];
  workspaceAccessRevoked: [orgId: string, replacementToken: string | null, replacementOrgId: string | null];
  message: [channelId: string, message: ChatMessage];
  messageEdit: [channelId: string, edit: MessageEdit];
  messageDelete: [channelId: string, messageId: string];
  threadAdded: [channelId: string, reply: ThreadReply];
  threadEdited: [channelId: string, reply: ThreadReply];
  threadDeleted: [channelId: string, threadId: string];
  /** The service confirmed a channel's subscription: frames of it arrive from here on. */
  subscribed: [channelId: string];
  /** The reactions as the dispatcher's current user sees them. */
  reactionToggled: [channelId: string, messageId: string, reactions: ReactionSummary[]];
  messagePinned: [channelId: string, pin: ChannelPin];
  messageUnpinned: [channelId: string, messageId: string];
  presenceBatch: [users: PresenceEntry[]];
  userProfileUpdated: [orgId: string | null, user: ProfileChange];
  attachmentTranscodeUpdated: [
    channelId: string,
    attachment: AttachmentTranscode,
    messageIds: string[],
    threadReplyIds: string[],
    parentMessageIds: string[],
  ];
  callRingingStopped: [channelId: string, callId: string, reason: string];
  /** The user's role in a workspace changed ("owner", "admin" or "member"). */
  membershipChanged: [change: MembershipChange];
  /** The user's activity feed has a new entry. */
  activityAdded: [];
  /** The service asks for a desktop notification; the workspace decides whether to show it. */
  notification: [title: string, body: string];
} & { [kind in CallEventKind]: [channelId: string, call: Call] };

export type ChatEventKind = keyof ChatEventMap;

/** One subscriber set per realtime event kind. */
export class ChatEventHub {
  private readonly sets = new Map<ChatEventKind, ListenerSet<unknown[]>>();

  private set<K extends ChatEventKind>(kind: K): ListenerSet<ChatEventMap[K]> {
    let set = this.sets.get(kind);
    if (!set) {
      set = new ListenerSet<unknown[]>("[WS] Event listener failed:");
      this.sets.set(kind, set);
    }
    return set as unknown as ListenerSet<ChatEventMap[K]>;
  }

  on<K extends ChatEventKind>(kind: K, listener: (...args: ChatEventMap[K]) => void): () => void {
    return this.set(kind).add(listener);
  }

  emit<K extends ChatEventKind>(kind: K, ...args: ChatEventMap[K]): void {
    this.sets.get(kind)?.notify(...(args as unknown[]));
  }

  count(kind: ChatEventKind): number {
    return this.sets.get(kind)?.size ?? 0;
  }
}

/** A board event as the socket delivers it; its entities belong to the boards area. */
export interface BoardEvent {
  type: string;
  actorId?: string;
  [field: string]: unknown;
}

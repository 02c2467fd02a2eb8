// The data part of the workspace screen: workspaces, channels, members and presence of
// the active workspace, the realtime connection, the channel that is open, and every
// change of session. Free of React; MainApp binds it with one hook.
//
// State changes only through #set, which stores and notifies and does nothing else. What
// follows from a change (loads, navigation, storage writes, the channel choice) is done by
// the named action that made it.

import {
  type CacheSource,
  type CacheWriter,
  noWorkspaceCache,
  type RestoredPage,
  type RestoredWorkspace,
  type WorkspaceCache,
} from "@client/cache";
import { type MessagingCore, newestTimelineSeq, ReadMarkers } from "@client/chat";
import { type PageAttention, pageAttention } from "@client/core/attention";
import { statusOf } from "@client/core/request";
import type { Store } from "@client/core/store";
import { type Channel, type ChatMessage, integerOrText, type PresenceEntry } from "@client/shared/records";
import {
  chooseChannel,
  fallbackTarget,
  readingChannelId,
  type SelectionTarget,
  selectionOf,
  type WorkspaceSelection,
} from "./channelChoice";
import { type ChannelListEvent, reduceChannelList } from "./channelList";
import { LoadRecovery, type RecoverableLoad } from "./loadRecovery";
import { SessionChanges, type SessionPort, type WorkspaceHost } from "./sessionChanges";
import {
  browserTiming,
  isTransientFailure,
  type LoadOutcome,
  presenceQueryIds,
  type WorkspaceLoads,
  type WorkspaceTiming,
  workspaceLoads,
} from "./workspaceLoads";
import {
  activeOrgIdOf,
  buildSnapshot,
  initialWorkspaceState,
  isActiveOrgAccessible,
  isActiveOrgLost,
  mergePresence,
  resolvedOrgIdOf,
  scopeKeyOf,
  type WorkspaceSnapshot,
  type WorkspaceState,
  withNameChange,
} from "./workspaceState";

export type { WorkspaceSelection } from "./channelChoice";
export type { SwitchRecord, WorkspaceHost } from "./sessionChanges";
export { isTransientFailure, type WorkspaceTiming } from "./workspaceLoads";
export { DEFAULT_ORG_NAME, type MemberWithPresence, type WorkspaceSnapshot } from "./workspaceState";

type Level = "error" | "warn";

// A channel list answered this recently is what a first authentication would fetch again.
const FRESH_LIST_MS = 5000;

export class WorkspaceDataController implements Store<WorkspaceSnapshot> {
  readonly readMarkers: ReadMarkers;
  #core: MessagingCore;
  #host: WorkspaceHost;
  #timing: WorkspaceTiming;
  #attention: Store<PageAttention>;
  #loads: WorkspaceLoads;
  #session: SessionChanges;
  // Loads that gave up on an unreachable service, tried again until the services answer.
  #recovery: LoadRecovery;
  #state: WorkspaceState = initialWorkspaceState();
  #selection: WorkspaceSelection = { channelId: null, view: null };
  #scope = scopeKeyOf(this.#state);
  #snapshot: WorkspaceSnapshot | null = null;
  #listeners = new Set<() => void>();
  #unsubscribers: Array<() => void> = [];
  #shown = false;
  // "channel|token" of the timeline opened in the store; null when none is.
  #openedChannel: string | null = null;
  #channelLoad: { scope: string; promise: Promise<void> } | null = null;
  #channelsLoaded: { scope: string; at: number } | null = null;
  #storeChannelError: number | null = null;
  #lostScope: string | null = null;
  // The connection the loads opened has not authenticated yet: its first authentication
  // is no reconnect, since the loads running beside it fetch what a reconnect would.
  #firstAuthPending = false;
  // The local cache of the workspaces shown, and the writer keeping the active one's.
  #cache: WorkspaceCache;
  #cacheWriter: CacheWriter | null = null;
  #cachedList: readonly Channel[] | null = null;

  constructor(
    core: MessagingCore,
    host: WorkspaceHost,
    timing: WorkspaceTiming = browserTiming,
    attention: Store<PageAttention> = pageAttention(),
    cache: WorkspaceCache = noWorkspaceCache,
  ) {
    this.#core = core;
    this.#cache = cache;
    this.#host = host;
    this.#timing = timing;
    this.#attention = attention;
    this.#loads = workspaceLoads(core.api, timing);
    this.readMarkers = new ReadMarkers({
      markChannelAsRead: (channelId, receipt) => core.realtime.socket.markChannelAsRead(channelId, receipt),
      now: timing.now,
    });
    this.#session = new SessionChanges(core, host, this.#sessionPort(), timing);
    this.#recovery = new LoadRecovery(
      (loads) => this.#recover(loads),
      () => this.#servicesAnswered(),
    );
  }

  // ---- store plumbing -------------------------------------------------------------------------

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  getSnapshot = (): WorkspaceSnapshot => {
    this.#snapshot ??= buildSnapshot(this.#state, this.#selection);
    return this.#snapshot;
  };

  #set(patch: Partial<WorkspaceState>): void {
    this.#state = { ...this.#state, ...patch };
    this.#notify();
  }

  #notify(): void {
    this.#snapshot = null;
    if (this.#cacheWriter && this.#state.channels !== this.#cachedList) {
      this.#cachedList = this.#state.channels;
      this.#cacheWriter.changed();
    }
    for (const listener of [...this.#listeners]) listener();
  }

  get activeOrgId(): string | null {
    return activeOrgIdOf(this.#state);
  }

  #accessible(): boolean {
    return isActiveOrgAccessible(this.#state);
  }

  // The channel the user is reading: selected, its timeline shown, the window seen and focused.
  #reading(): string | null {
    return readingChannelId(this.#selection, this.#attention.getSnapshot());
  }

  #isCurrent(scope: string): boolean {
    return this.#shown && this.#scope === scope;
  }

  #currentCheck(scope: string): () => boolean {
    return () => this.#isCurrent(scope);
  }

  // ---- lifecycle -----------------------------------------------------------------------------

  /** Starts the screen's work for a token and user (from local storage at mount). */
  start(token: string | null, userId: string | null, selection: WorkspaceSelection): void {
    this.#shown = true;
    this.#selection = selection;
    this.#subscribeRealtime();
    this.#set({ token, userId });
    this.#enterScope();
  }

  dispose(): void {
    this.#shown = false;
    this.#recovery.reset();
    for (const unsubscribe of this.#unsubscribers.splice(0)) unsubscribe();
    this.#disconnect();
    this.#stopCaching();
    this.#openedChannel = null;
  }

  /** The address changed: the selected channel or view. */
  setSelection(selection: WorkspaceSelection): void {
    if (selection.channelId === this.#selection.channelId && selection.view === this.#selection.view) return;
    this.#selection = selection;
    this.#notify();
    this.#applyChannelChoice();
  }

  /** The session ended elsewhere (sign-out, invalid session): forget everything of it. */
  forgetSession(): void {
    this.#stopCaching();
    this.#core.store.resetAll();
    this.#disconnect();
    this.#host.resetBoards();
    this.readMarkers.clear();
    this.#core.firstPages.discard();
    this.#openedChannel = null;
    this.#set({
      token: null,
      channels: [],
      orgMembers: [],
      presence: new Map(),
      currentUser: null,
      hasLoadedChannels: false,
      channelsRestored: false,
      channelLoadError: null,
    });
    this.#enterScope();
  }

  // The session or workspace held changed: its loads run, the stored workspace follows
  // it, and the channel choice is made again.
  #enterScope(): void {
    this.#scope = scopeKeyOf(this.#state);
    this.#recovery.reset();
    // The unsent messages of this user in this workspace come back and go out.
    this.#core.sendQueue.bind(this.#state.token ? this.#state.userId : null, this.activeOrgId);
    if (!this.#shown) return;
    this.#stopCaching();
    this.#startLoads({ reload: false });
    this.#syncStoredOrg();
    this.#applyChannelChoice();
    void this.#restoreFromCache(this.#scope);
  }

  // ---- local cache ---------------------------------------------------------------------------

  #stopCaching(): void {
    this.#cacheWriter?.stop();
    this.#cacheWriter = null;
    this.#cachedList = null;
  }

  // What the cache kept of this workspace shows until the services answer; from then on the
  // cache follows what they said.
  async #restoreFromCache(scope: string): Promise<void> {
    const { token, userId, transitionRunning } = this.#state;
    const orgId = this.activeOrgId;
    if (!this.#cache.enabled || !token || !userId || !orgId || transitionRunning) return;
    const owner = { userId, orgId };
    const restored = await this.#cache.restore(owner);
    if (!this.#isCurrent(scope) || !this.#accessible()) return;
    const writer = this.#cache.follow(owner, this.#cacheSource(), restored?.record ?? null);
    this.#cacheWriter = writer;
    if (restored) this.#applyRestored(restored);
    // What opened while the cache was being read is kept as well.
    const open = this.#core.store.getSnapshot().channelId;
    if (open) writer.opened(open);
    writer.changed();
    if (!restored) return;
    const others = await restored.otherPages();
    if (!this.#isCurrent(scope)) return;
    for (const page of others) this.#restorePage(page);
  }

  #applyRestored(restored: RestoredWorkspace): void {
    this.#core.users.prime(restored.people);
    if (restored.lastPage) this.#restorePage(restored.lastPage);
    // A channel list the services answered first stands.
    if (this.#state.hasLoadedChannels) return;
    this.#set({
      channels: restored.channels,
      hasLoadedChannels: true,
      channelsRestored: true,
      orgDetailsName: this.#state.orgDetailsName ?? restored.record.orgName ?? null,
    });
    // Without a channel in the address, the one open last opens again.
    const last = restored.lastChannelId;
    const { channelId, view } = this.#selection;
    if (!channelId && view === null && last && restored.channels.some((c) => c.id === last))
      this.#select({ channelId: last });
    this.#applyChannelChoice();
  }

  #restorePage(page: RestoredPage): void {
    const messages = new Map<string, ChatMessage>(page.messages.map((m) => [m.id, m]));
    const entry = {
      messages,
      messageOrder: page.messages.map((m) => m.id),
      hasMoreMessages: page.hasMoreMessages,
    };
    this.#core.store.restore(page.channelId, entry, page.syncedSeq);
  }

  #cacheSource(): CacheSource {
    const { store, users } = this.#core;
    return {
      // Nothing is written before the list is known: an empty list would evict every page.
      channels: () => (this.#state.hasLoadedChannels ? this.#state.channels : null),
      orgName: () => this.#state.orgDetailsName,
      timeline: (channelId) => {
        const entry = store.cachedChannel(channelId);
        if (!entry) return null;
        const ordered: ChatMessage[] = [];
        for (const id of entry.messageOrder) {
          const message = entry.messages.get(id);
          if (message) ordered.push(message);
        }
        return { ordered, hasMoreMessages: entry.hasMoreMessages, syncedSeq: store.syncedSeq(channelId) };
      },
      person: (userId) => users.peek(userId),
    };
  }

  // The user lost the workspace: nothing of it stays on this machine.
  #forgetWorkspace(orgId: string | null): void {
    const userId = this.#state.userId;
    if (!userId || !orgId) return;
    if (this.#cacheWriter?.owner.orgId === orgId) this.#stopCaching();
    void this.#cache.forgetWorkspace({ userId, orgId });
  }

  // Steps 1 to 5 of the loads again, for the same session (the reload counter).
  #reloadAll(): void {
    this.#set({ reloadCounter: this.#state.reloadCounter + 1 });
    this.#startLoads({ reload: true });
  }

  #syncStoredOrg(): void {
    if (!this.#state.token) return;
    const resolved = resolvedOrgIdOf(this.#state);
    if (resolved) localStorage.setItem("orgId", resolved);
    else localStorage.removeItem("orgId");
  }

  #connect(token: string): void {
    const { socket } = this.#core.realtime;
    socket.connect(token);
    this.#firstAuthPending = !socket.authenticated;
    this.#host.primeNotificationPermission();
  }

  #disconnect(): void {
    this.#firstAuthPending = false;
    this.#core.realtime.socket.disconnect();
  }

  // ---- loads ---------------------------------------------------------------------------------

  #startLoads({ reload }: { reload: boolean }): void {
    if (!this.#shown) return;
    const scope = this.#scope;
    const { token, userId, transitionRunning } = this.#state;
    const org = this.activeOrgId;
    if (token && org && this.#accessible() && !transitionRunning) {
      this.#connect(token);
      this.#prefetchAddressedChannel(token);
      void this.loadChannels(scope);
      void this.loadOrgMembers(scope);
      void this.#loadOrgDetails(scope, org);
    } else {
      this.#disconnect();
      const s = this.#state;
      if (
        s.channels.length ||
        s.orgMembers.length ||
        s.presence.size ||
        s.channelLoadError ||
        s.hasLoadedChannels
      ) {
        this.#set({
          channels: [],
          orgMembers: [],
          presence: new Map(),
          channelLoadError: null,
          hasLoadedChannels: false,
          channelsRestored: false,
        });
      }
    }
    if (token && !transitionRunning) {
      void this.loadUserOrganizations(scope);
      void this.#loadPendingInvitations(scope);
      if (userId && !reload) void this.#loadCurrentUser(scope);
    }
  }

  // The address names the channel to open; its first page need not wait for the channel list
  // that confirms it. A channel already cached is opened from the cache instead.
  #prefetchAddressedChannel(token: string): void {
    const channelId = this.#selection.channelId;
    if (!channelId || !this.#state.userId || this.#core.store.cachedChannel(channelId)) return;
    this.#core.firstPages.prefetch(channelId, token);
  }

  // An unreachable service makes a load wait for recovery; any answer ends the wait.
  #track(load: RecoverableLoad, outcome: LoadOutcome<unknown>): void {
    if (outcome.kind === "failed" && isTransientFailure(outcome.error)) this.#recovery.failed(load);
    else if (outcome.kind === "loaded" || outcome.kind === "noAccess") this.#recovery.succeeded(load);
  }

  // The loads that waited for the services, run again for the scope shown now.
  async #recover(loads: ReadonlySet<RecoverableLoad>): Promise<void> {
    const { token, userId, transitionRunning } = this.#state;
    const org = this.activeOrgId;
    if (!this.#shown || !token || transitionRunning) return;
    const scope = this.#scope;
    const runs: Array<Promise<void>> = [];
    if (loads.has("userOrganizations")) runs.push(this.loadUserOrganizations(scope));
    if (loads.has("pendingInvitations")) runs.push(this.#loadPendingInvitations(scope));
    if (loads.has("currentUser") && userId) runs.push(this.#loadCurrentUser(scope));
    if (org && this.#accessible()) {
      if (loads.has("channels")) runs.push(this.loadChannels(scope));
      if (loads.has("members")) runs.push(this.loadOrgMembers(scope));
      if (loads.has("orgDetails")) runs.push(this.#loadOrgDetails(scope, org));
      if (loads.has("timeline")) {
        // The open channel's first page failed: it is asked for again.
        this.#openedChannel = null;
        this.#applyChannelChoice();
      }
    }
    await Promise.allSettled(runs);
  }

  // A load that had failed answered: the services are back, and the socket need not wait for
  // its own back-off to find them.
  #servicesAnswered(): void {
    const { socket } = this.#core.realtime;
    if (!socket.authenticated && this.#state.token && this.#accessible())
      socket.reconnectNow("services-back");
  }

  // A failure the load's caller does not handle itself: 401 ends the session, the rest is logged.
  #reportFailure(outcome: LoadOutcome<unknown>, text: string, level: Level = "error"): void {
    if (outcome.kind === "sessionInvalid") void this.#sessionInvalid();
    else if (outcome.kind === "failed" || outcome.kind === "noAccess") console[level](text, outcome.error);
  }

  loadChannels(scope: string = this.#scope): Promise<void> {
    if (this.#channelLoad?.scope === scope) return this.#channelLoad.promise;
    const org = this.activeOrgId;
    if (!this.#state.token || !org) return Promise.resolve();
    const promise = (async () => {
      try {
        this.#channelsAnswered(scope, org, await this.#loads.channels(this.#currentCheck(scope)));
      } finally {
        if (this.#channelLoad?.scope === scope) this.#channelLoad = null;
      }
    })();
    this.#channelLoad = { scope, promise };
    return promise;
  }

  #channelsAnswered(scope: string, org: string, outcome: LoadOutcome<Channel[]>): void {
    const settled = { hasLoadedChannels: true, isRetryingWorkspaceLoad: false };
    this.#track("channels", outcome);
    switch (outcome.kind) {
      case "stale":
        return;
      case "sessionInvalid":
        void this.#sessionInvalid();
        return;
      case "loaded": {
        if (!this.#accessible()) return;
        this.#channelsLoaded = { scope, at: this.#timing.now() };
        const event: ChannelListEvent = { type: "loaded", channels: outcome.value, orgId: org };
        // The services' list replaces the cached one of an earlier run.
        this.#set({
          channels: reduceChannelList(this.#state.channels, event, this.readMarkers),
          channelLoadError: null,
          channelsRestored: false,
          ...settled,
        });
        break;
      }
      case "noAccess":
        this.#forgetWorkspace(org);
        this.#set({ channels: [], channelLoadError: null, channelsRestored: false, ...settled });
        break;
      case "failed":
        console.error("Failed to load channels:", outcome.error);
        // The cached list stays readable while the services cannot be reached.
        if (this.#state.channelsRestored && isTransientFailure(outcome.error)) this.#set(settled);
        else this.#set({ channelLoadError: "We could not load this workspace right now.", ...settled });
        break;
    }
    this.#applyChannelChoice();
  }

  async loadOrgMembers(scope: string = this.#scope): Promise<void> {
    const org = this.activeOrgId;
    if (!this.#state.token || !org) return;
    const outcome = await this.#loads.members(org, this.#currentCheck(scope));
    this.#track("members", outcome);
    if (outcome.kind !== "loaded") {
      this.#reportFailure(outcome, "[MainApp] Failed to load org members:");
      return;
    }
    if (!this.#accessible()) return;
    const members = outcome.value;
    this.#set({ orgMembers: members.map((m) => ({ ...m, presence: "unknown" })) });
    const ids = members.map((m) => m.id);
    if (this.#state.userId) ids.push(this.#state.userId);
    await this.#queryPresence(ids, scope);
  }

  async #queryPresence(userIds: string[], scope: string): Promise<void> {
    const ids = presenceQueryIds(userIds);
    if (!this.#state.token || ids.length === 0) return;
    const outcome = await this.#loads.presence(ids, this.#currentCheck(scope));
    if (outcome.kind === "loaded") this.#mergePresence(outcome.value);
    else this.#reportFailure(outcome, "[MainApp] Failed to load presence:", "warn");
  }

  #mergePresence(entries: PresenceEntry[]): void {
    if (entries.length === 0) return;
    this.#set({ presence: mergePresence(this.#state.presence, entries) });
  }

  async #loadOrgDetails(scope: string, org: string): Promise<void> {
    const outcome = await this.#loads.orgDetails(org, this.#currentCheck(scope));
    this.#track("orgDetails", outcome);
    if (outcome.kind === "loaded") this.#set({ orgDetailsName: outcome.value.name || null });
    else if (outcome.kind === "noAccess") this.#set({ orgDetailsName: null });
    else this.#reportFailure(outcome, "[MainApp] Failed to load org details:");
  }

  async loadUserOrganizations(scope: string = this.#scope): Promise<void> {
    if (!this.#state.token) return;
    const outcome = await this.#loads.userOrganizations(this.#currentCheck(scope));
    if (outcome.kind === "stale") return;
    this.#track("userOrganizations", outcome);
    if (outcome.kind === "loaded") {
      this.#set({
        userOrganizations: outcome.value.orgs,
        repairNeededOrganizations: outcome.value.repairNeededOrganizations,
        hasLoadedOrganizations: true,
        organizationsAnswered: true,
      });
    } else {
      this.#reportFailure(outcome, "[MainApp] Failed to load user organizations:");
      if (outcome.kind === "sessionInvalid") return;
      this.#set({ hasLoadedOrganizations: true });
    }
    this.#organizationsChanged();
  }

  // The workspace list decides whether the active workspace is usable.
  #organizationsChanged(): void {
    this.#syncStoredOrg();
    if (isActiveOrgLost(this.#state) && this.#lostScope !== this.#scope) {
      this.#lostScope = this.#scope;
      this.#leaveInaccessible();
    }
    this.#applyChannelChoice();
  }

  async #loadPendingInvitations(scope: string): Promise<void> {
    const outcome = await this.#loads.pendingInvitations(this.#currentCheck(scope));
    if (outcome.kind === "stale") return;
    this.#track("pendingInvitations", outcome);
    if (outcome.kind === "loaded") {
      this.#set({ pendingInvitations: outcome.value, hasLoadedPendingInvitations: true });
      return;
    }
    this.#reportFailure(outcome, "[MainApp] Failed to load pending invitations:");
    if (outcome.kind !== "sessionInvalid") this.#set({ hasLoadedPendingInvitations: true });
  }

  async #loadCurrentUser(scope: string): Promise<void> {
    const outcome = await this.#loads.currentUser(this.#currentCheck(scope));
    this.#track("currentUser", outcome);
    if (outcome.kind === "loaded") this.#set({ currentUser: outcome.value });
    else this.#reportFailure(outcome, "[MainApp] Failed to load current user:");
  }

  // ---- realtime ------------------------------------------------------------------------------

  #subscribeRealtime(): void {
    if (this.#unsubscribers.length) return;
    const { realtime, store } = this.#core;
    const { events } = realtime;
    this.#unsubscribers.push(
      events.on("unread", (channelId, count, seq) =>
        this.#changeChannels({ type: "unread", channelId, count, seq }),
      ),
      events.on("message", (channelId, message) =>
        this.#changeChannels({
          type: "message",
          channelId,
          message,
          readingChannelId: this.#reading(),
          currentUserId: this.#state.userId,
        }),
      ),
      events.on("channelDeleted", (channelId) => {
        if (!this.#state.channels.some((c) => c.id === channelId)) return;
        if (channelId === this.#selection.channelId) this.#dropSelectedChannel();
        this.#changeChannels({ type: "deleted", channelId });
      }),
      events.on("channelMembershipAdded", (_channelId, orgId) => {
        if (orgId === this.activeOrgId) void this.loadChannels();
      }),
      events.on("presenceBatch", (users) => this.#mergePresence(users)),
      events.on("workspaceAccessRevoked", (orgId, replacementToken, replacementOrgId) => {
        const active = this.activeOrgId;
        if (active && orgId !== active) return;
        this.#forgetWorkspace(active ?? orgId);
        if (replacementToken) void this.runSessionTransition(replacementToken, replacementOrgId);
        else void this.#sessionInvalid();
      }),
      realtime.addReconnectListener(() => this.#authenticated()),
      events.on("membershipChanged", (change) => {
        void this.loadUserOrganizations();
        if (change.orgId !== this.activeOrgId) return;
        void this.loadOrgMembers();
        this.#set({ membersRevision: this.#state.membersRevision + 1 });
      }),
      events.on("userProfileUpdated", (_orgId, change) => {
        const patch = withNameChange(this.#state, change);
        if (patch) this.#set(patch);
      }),
      store.subscribe(() => {
        const open = store.getSnapshot().channelId;
        if (open) this.#cacheWriter?.timelineChanged(open);
        this.#watchStoreError();
        this.#watchTimeline();
        this.#markShownMessagesRead();
      }),
      // Coming back to the window reads what arrived in the open channel meanwhile.
      this.#attention.subscribe(() => this.#readOpenChannel()),
    );
  }

  async #authenticated(): Promise<void> {
    const first = this.#firstAuthPending;
    this.#firstAuthPending = false;
    // The services answer again: whatever gave up meanwhile is tried now.
    this.#recovery.now();
    // The subscription the socket sends on authenticating catches up the open channel
    // (ChannelStore.catchUpOpenChannel), and the start-up's channel list is on its way or
    // fresh. A first authentication that comes late (the service was unreachable) is a
    // reconnect like any other.
    const loaded = this.#channelsLoaded;
    const listFresh =
      this.#channelLoad?.scope === this.#scope ||
      (loaded?.scope === this.#scope && this.#timing.now() - loaded.at < FRESH_LIST_MS);
    if (first && listFresh) return;
    console.info("[MainApp] WebSocket reconnected, refreshing channel metadata");
    void this.loadChannels();
    const token = this.#state.token;
    if (token) await this.readMarkers.afterReconnect(this.#core.store, token, (id) => this.#reading() === id);
  }

  // ---- channel list and choice ---------------------------------------------------------------

  #changeChannels(event: ChannelListEvent): void {
    this.#set({ channels: reduceChannelList(this.#state.channels, event, this.readMarkers) });
    this.#applyChannelChoice();
  }

  #select(target: SelectionTarget): void {
    this.#selection = selectionOf(target);
    if ("channelId" in target)
      this.#host.setSearch({ channelId: target.channelId, view: null, boardId: null });
    else this.#host.setSearch({ channelId: null, view: target.view, boardId: null });
    this.#notify();
  }

  // The selected channel left the list: its thread closes and the address forgets it.
  #dropSelectedChannel(): void {
    this.#host.closeThread();
    this.#host.setSearch({ channelId: null });
    this.#selection = { ...this.#selection, channelId: null };
  }

  #closeTimeline(): void {
    this.#core.store.clear();
    this.#core.firstPages.discard();
    this.#openedChannel = null;
  }

  // Makes the selection and the open timeline agree with the channel list and the address.
  #applyChannelChoice(): void {
    if (!this.#shown) return;
    const s = this.#state;
    const choice = chooseChannel({
      channels: s.channels,
      // A list that failed to load says nothing about the channel the address names.
      // Nor does the cached one of an earlier run.
      hasLoadedChannels: s.hasLoadedChannels && !s.channelsRestored && s.channelLoadError === null,
      selection: this.#selection,
      canOpen: Boolean(s.token && s.userId && this.#accessible() && !s.transitionRunning),
      timelineOpen: this.#openedChannel !== null,
    });
    if (choice.staleChannelId) {
      console.warn(
        "[MainApp] Selected channel is not part of the active workspace, clearing stale selection:",
        choice.staleChannelId.slice(0, 8),
      );
      this.#host.closeThread();
      this.#closeTimeline();
    }
    if (choice.select) this.#select(choice.select);
    if (choice.show) {
      this.#openChannel(choice.show);
    } else if (choice.closeTimeline) {
      console.info("[MainApp] No channel selected, clearing active channel state");
      this.#closeTimeline();
    }
  }

  #openChannel(channel: Channel): void {
    const { token, userId } = this.#state;
    if (!token || !userId) return;
    const key = `${channel.id}|${token}`;
    if (this.#openedChannel !== key) {
      this.#openedChannel = key;
      this.#storeChannelError = null;
      console.info("[MainApp] Channel changed, bootstrapping data for:", channel.id.slice(0, 8));
      void this.#core.store.bootstrap(channel.id, token, userId);
      // The store has taken the page fetched ahead, if it was this channel's.
      this.#core.firstPages.discard();
      this.#core.realtime.socket.joinChannel(channel.id);
      this.#cacheWriter?.opened(channel.id);
    }
    this.#readOpenChannel();
  }

  // The channel being read: its unread count goes, and what its timeline shows is read.
  #readOpenChannel(): void {
    const channelId = this.#reading();
    if (!channelId) return;
    if (this.#state.channels.some((c) => c.id === channelId && c.unreadCount > 0)) {
      const timelineSeq = newestTimelineSeq(this.#core.store);
      this.#set({
        channels: reduceChannelList(
          this.#state.channels,
          { type: "openedUnread", channelId, timelineSeq },
          this.readMarkers,
        ),
      });
    }
    this.#markShownMessagesRead();
  }

  // Messages that reach the open timeline other than as a realtime message (the
  // catch-up after the service confirms a join) are read once they are on screen.
  #markShownMessagesRead(): void {
    const channelId = this.#reading();
    const snapshot = this.#core.store.getSnapshot();
    if (!channelId || snapshot.channelId !== channelId || snapshot.loading) return;
    const newest = newestTimelineSeq(this.#core.store);
    if (newest === null) return;
    const record = this.#state.channels.find((c) => c.id === channelId);
    const known = Math.max(this.readMarkers.get(channelId) ?? 0, integerOrText(record?.lastReadSeq, 0));
    if (newest <= known) return;
    this.readMarkers.raise(channelId, newest);
    this.#core.realtime.socket.markChannelAsRead(channelId, {
      timestamp: this.#timing.now(),
      lastReadSeq: newest,
    });
  }

  // A channel the store reports gone (404, 410): leave it and load the list again.
  #watchStoreError(): void {
    const snapshot = this.#core.store.getSnapshot();
    const channelId = this.#selection.channelId;
    const status = snapshot.errorStatus;
    if (!channelId || snapshot.channelId !== channelId || (status !== 404 && status !== 410)) {
      this.#storeChannelError = null;
      return;
    }
    if (this.#storeChannelError === status) return;
    this.#storeChannelError = status;
    console.warn(
      "[MainApp] Selected channel is unavailable in this workspace, refreshing channel list:",
      channelId.slice(0, 8),
    );
    this.#host.closeThread();
    this.#closeTimeline();
    this.#select(fallbackTarget(this.#state.channels, channelId));
    this.#set({ hasLoadedChannels: false });
    this.#reloadAll();
    this.#applyChannelChoice();
  }

  // The open channel's first page failed on an unreachable service: it waits for recovery.
  #watchTimeline(): void {
    const snapshot = this.#core.store.getSnapshot();
    const channelId = this.#selection.channelId;
    if (!channelId || snapshot.channelId !== channelId || snapshot.loading) return;
    const status = snapshot.errorStatus;
    if (snapshot.error === null) this.#recovery.succeeded("timeline");
    else if (status === null || status === undefined || isTransientFailure({ status }))
      this.#recovery.failed("timeline");
  }

  #leaveInaccessible(): void {
    this.#forgetWorkspace(this.activeOrgId);
    this.#host.closeThread();
    this.#closeTimeline();
    this.#disconnect();
    if (this.#selection.channelId) {
      this.#selection = { ...this.#selection, channelId: null };
      this.#host.setSearch({ channelId: null });
    }
    this.#set({ channels: [], orgMembers: [] });
  }

  // ---- operations ----------------------------------------------------------------------------

  async handleCreateDM(user: { id: string }): Promise<void> {
    const org = this.activeOrgId;
    if (!this.#state.token || !org || !this.#accessible()) return;
    try {
      const { channel } = await this.#core.api.createDirectMessage({
        orgId: org,
        otherUserId: user.id,
      });
      const event: ChannelListEvent = { type: "directMessage", channel, orgId: org, now: this.#timing.now() };
      this.#set({ channels: reduceChannelList(this.#state.channels, event, this.readMarkers) });
      this.#host.closeThread();
      this.#select({ channelId: channel.id });
      this.#applyChannelChoice();
    } catch (error) {
      if (statusOf(error) === 401) {
        void this.#sessionInvalid();
        return;
      }
      console.error("Failed to create DM:", error);
    }
  }

  handleChannelCreated(channel: Channel): void {
    const event: ChannelListEvent = { type: "created", channel, orgId: this.activeOrgId ?? "" };
    this.#set({ channels: reduceChannelList(this.#state.channels, event, this.readMarkers) });
    this.#select({ channelId: channel.id });
    this.#applyChannelChoice();
  }

  handleChannelUpdated(fields: Partial<Channel>): void {
    const channelId = this.#selection.channelId;
    if (channelId) this.#changeChannels({ type: "updated", channelId, fields });
  }

  handleChannelDeleted(): void {
    const channelId = this.#selection.channelId;
    if (!channelId) return;
    this.#dropSelectedChannel();
    this.#changeChannels({ type: "deleted", channelId });
  }

  /** Switches to another workspace; true when the switch succeeded. */
  handleOrgSwitch(orgId: string): Promise<boolean> {
    return this.#session.switchWorkspace(orgId);
  }

  /** A new token (switch, accepted invitation, revoked access): drop the old scope and route on. */
  runSessionTransition(token: string, orgId: string | null): Promise<void> {
    return this.#session.runTransition(token, orgId);
  }

  handleLeaveOrganization(orgId: string): Promise<void> {
    return this.#session.leave(orgId);
  }

  handleUpdateProfile(firstName: string, lastName: string): Promise<void> {
    return this.#session.updateProfile(firstName, lastName);
  }

  retryWorkspaceLoad(): void {
    const s = this.#state;
    if (!s.token || !this.activeOrgId || s.transitionRunning || s.isRetryingWorkspaceLoad) return;
    this.#disconnect();
    this.#set({ isRetryingWorkspaceLoad: true, hasLoadedChannels: false });
    this.#reloadAll();
  }

  async #sessionInvalid(): Promise<void> {
    this.forgetSession();
    await this.#host.handleSessionInvalid();
  }

  #sessionPort(): SessionPort {
    return {
      token: () => this.#state.token,
      activeOrgId: () => this.activeOrgId,
      orgName: (orgId) => this.#state.userOrganizations.find((o) => o.id === orgId)?.name ?? null,
      beginTransition: (token, scope) => {
        this.#stopCaching();
        this.#scope = scope;
        this.#openedChannel = null;
        this.#core.firstPages.discard();
        this.#selection = { channelId: null, view: null };
        this.#set({
          token,
          transitionRunning: true,
          channels: [],
          orgMembers: [],
          presence: new Map(),
          hasLoadedChannels: false,
          channelsRestored: false,
          hasLoadedOrganizations: false,
          organizationsAnswered: false,
          userOrganizations: [],
          orgDetailsName: null,
          channelLoadError: null,
        });
        this.#syncStoredOrg();
      },
      endTransition: () => {
        this.#set({ transitionRunning: false });
        this.#enterScope();
      },
      setCurrentUser: (user) => this.#set({ currentUser: user }),
      left: (orgId) => this.#forgetWorkspace(orgId),
      sessionInvalid: () => this.#sessionInvalid(),
    };
  }
}

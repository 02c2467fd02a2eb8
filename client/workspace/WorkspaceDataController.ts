// The data part of the workspace screen: workspaces, channels, members and
// presence of the active workspace, the realtime connection, the channel that is
// open, and every change of session. Free of React; MainApp binds it with one hook.
import type {
  Channel,
  MemberRecord,
  MessagingCore,
  OrgMember,
  PresenceEntry,
  PresenceState,
} from "@client/chat";
import {
  integerOrText,
  isAssistantChannel,
  newestTimelineSeq,
  normalizePresence,
  ReadMarkers,
  recordList,
  toOrgMember,
} from "@client/chat";
import { fetchOrgMembers, switchOrganization } from "@client/core/organizations";
import { statusOf } from "@client/core/request";
import { tokenOrgId } from "@client/core/session";
import {
  type CurrentUser,
  fetchCurrentUser,
  fetchOrgDetails,
  fetchPendingInvitations,
  fetchUserOrganizations,
  leaveOrganization,
  type UserOrganization,
  updateProfile,
} from "./coreApi";

export const DEFAULT_ORG_NAME = "Quorvel";
const TRANSIENT = new Set([408, 429, 500, 502, 503, 504]);
const WORKSPACE_VIEWS = new Set(["home", "activity", "tasks", "files", "apps", "app"]);
const PRESENCE_QUERY_LIMIT = 250;

export type MemberWithPresence = OrgMember & { presence: PresenceState };

export interface WorkspaceSelection {
  channelId: string | null;
  view: string | null;
}

/** What the screen hands the controller: navigation and the parts it owns. */
export interface WorkspaceHost {
  /** Replaces the current history entry with these search parameters changed (null removes one). */
  setSearch(patch: Record<string, string | null>): void;
  closeThread(): void;
  /** Everything a session transition drops besides the stores: composer text, dialogs, prompts. */
  resetScreenState(): void;
  applySessionTransition(token: string, orgId: string | null): Promise<void>;
  handleSessionInvalid(): Promise<void>;
  primeNotificationPermission(): void;
  resetBoards(): void;
  /** The page's background colour and theme, for the switch splash. */
  splashLook(): { bgColor: string; isDark: boolean };
  showSwitchSplash(record: SwitchRecord): void;
  hideSwitchSplash(): void;
}

export interface SwitchRecord {
  orgName: string | null;
  bgColor: string;
  isDark: boolean;
}

export interface WorkspaceTiming {
  random(): number;
  sleep(ms: number): Promise<void>;
  now(): number;
}

export interface WorkspaceSnapshot {
  token: string | null;
  userId: string | null;
  activeOrgId: string | null;
  channels: Channel[];
  regularChannels: Channel[];
  dmChannels: Channel[];
  orgMembers: MemberWithPresence[];
  presence: ReadonlyMap<string, PresenceState>;
  userOrganizations: UserOrganization[];
  repairNeededOrganizations: UserOrganization[];
  pendingInvitations: unknown[];
  hasLoadedOrganizations: boolean;
  hasLoadedPendingInvitations: boolean;
  hasLoadedChannels: boolean;
  isActiveOrgAccessible: boolean;
  resolvedOrgId: string | null;
  currentRole: string;
  channelLoadError: string | null;
  currentOrgName: string;
  currentUser: CurrentUser | null;
  selectedChannel: Channel | null;
  selectedChannelUnreadCount: number;
  isRetryingWorkspaceLoad: boolean;
  transitionRunning: boolean;
}

interface State {
  token: string | null;
  userId: string | null;
  channels: Channel[];
  orgMembers: OrgMember[];
  presence: Map<string, PresenceState>;
  userOrganizations: UserOrganization[];
  repairNeededOrganizations: UserOrganization[];
  pendingInvitations: unknown[];
  hasLoadedOrganizations: boolean;
  hasLoadedPendingInvitations: boolean;
  hasLoadedChannels: boolean;
  channelLoadError: string | null;
  orgDetailsName: string | null;
  currentUser: CurrentUser | null;
  isRetryingWorkspaceLoad: boolean;
  transitionRunning: boolean;
  reloadCounter: number;
}

/** Transient: a retryable status, or no status and a transport failure (type error, abort, time-out). */
export function isTransientFailure(error: unknown): boolean {
  const status = statusOf(error);
  if (status !== undefined) return TRANSIENT.has(status);
  if (error instanceof TypeError) return true;
  const name = error && typeof error === "object" && "name" in error ? String(error.name) : "";
  return name === "AbortError" || name === "TimeoutError";
}

function byCreation(a: Channel, b: Channel): number {
  return Date.parse(a.createdAt) - Date.parse(b.createdAt) || 0;
}

const browserTiming: WorkspaceTiming = {
  random: Math.random,
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  now: Date.now,
};

export class WorkspaceDataController {
  readonly readMarkers: ReadMarkers;
  #core: MessagingCore;
  #host: WorkspaceHost;
  #timing: WorkspaceTiming;
  #state: State;
  #selection: WorkspaceSelection = { channelId: null, view: null };
  #scopeKey = "anonymous:no-org";
  #snapshot: WorkspaceSnapshot | null = null;
  #listeners = new Set<() => void>();
  #unsubscribers: Array<() => void> = [];
  #shown = false;
  #loadsScope: string | null = null;
  #openedChannel: string | null = null;
  #channelLoad: { scope: string; promise: Promise<void> } | null = null;
  #storeChannelError: number | null = null;

  constructor(core: MessagingCore, host: WorkspaceHost, timing: WorkspaceTiming = browserTiming) {
    this.#core = core;
    this.#host = host;
    this.#timing = timing;
    this.readMarkers = new ReadMarkers({
      markChannelAsRead: (channelId, receipt) => core.socket.markChannelAsRead(channelId, receipt),
      now: timing.now,
    });
    this.#state = {
      token: null,
      userId: null,
      channels: [],
      orgMembers: [],
      presence: new Map(),
      userOrganizations: [],
      repairNeededOrganizations: [],
      pendingInvitations: [],
      hasLoadedOrganizations: false,
      hasLoadedPendingInvitations: false,
      hasLoadedChannels: false,
      channelLoadError: null,
      orgDetailsName: null,
      currentUser: null,
      isRetryingWorkspaceLoad: false,
      transitionRunning: false,
      reloadCounter: 0,
    };
  }

  // ---- store plumbing -------------------------------------------------------------------------

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  getSnapshot = (): WorkspaceSnapshot => {
    this.#snapshot ??= this.#buildSnapshot();
    return this.#snapshot;
  };

  #set(patch: Partial<State>): void {
    this.#state = { ...this.#state, ...patch };
    this.#snapshot = null;
    this.#afterChange();
    for (const listener of [...this.#listeners]) listener();
  }

  get activeOrgId(): string | null {
    return this.#state.token ? (tokenOrgId(this.#state.token) ?? null) : null;
  }

  #accessible(): boolean {
    const org = this.activeOrgId;
    if (!org) return false;
    return !this.#state.hasLoadedOrganizations || this.#state.userOrganizations.some((o) => o.id === org);
  }

  #resolvedOrgId(): string | null {
    const org = this.activeOrgId;
    if (!this.#state.token || !org) return null;
    if (!this.#state.hasLoadedOrganizations) return org;
    return this.#accessible() ? org : null;
  }

  #computeScopeKey(): string {
    const base = `${this.#state.token ?? "anonymous"}:${this.activeOrgId ?? "no-org"}`;
    return this.#state.transitionRunning ? `transition:${base}` : base;
  }

  #buildSnapshot(): WorkspaceSnapshot {
    const s = this.#state;
    const accessible = this.#accessible();
    const active = this.activeOrgId;
    const fromList = s.userOrganizations.find((o) => o.id === active);
    const selectedChannel = s.channels.find((c) => c.id === this.#selection.channelId) ?? null;
    let currentOrgName = DEFAULT_ORG_NAME;
    if (accessible) currentOrgName = fromList?.name || s.orgDetailsName || DEFAULT_ORG_NAME;
    return {
      token: s.token,
      userId: s.userId,
      activeOrgId: active,
      channels: s.channels,
      regularChannels: s.channels.filter((c) => !c.isDm && !isAssistantChannel(c)),
      dmChannels: s.channels.filter((c) => c.isDm),
      orgMembers: s.orgMembers.map((m) => ({
        ...m,
        presence: s.presence.get(m.id) ?? normalizePresence((m as { presence?: unknown }).presence),
      })),
      presence: s.presence,
      userOrganizations: s.userOrganizations,
      repairNeededOrganizations: s.repairNeededOrganizations,
      pendingInvitations: s.pendingInvitations,
      hasLoadedOrganizations: s.hasLoadedOrganizations,
      hasLoadedPendingInvitations: s.hasLoadedPendingInvitations,
      hasLoadedChannels: s.hasLoadedChannels,
      isActiveOrgAccessible: accessible,
      resolvedOrgId: this.#resolvedOrgId(),
      currentRole: fromList?.role ?? "member",
      channelLoadError: s.channelLoadError,
      currentOrgName,
      currentUser: s.currentUser,
      selectedChannel,
      selectedChannelUnreadCount: selectedChannel?.unreadCount ?? 0,
      isRetryingWorkspaceLoad: s.isRetryingWorkspaceLoad,
      transitionRunning: s.transitionRunning,
    };
  }

  // ---- lifecycle -----------------------------------------------------------------------------

  /** Starts the screen's work for a token and user (from local storage at mount). */
  start(token: string | null, userId: string | null, selection: WorkspaceSelection): void {
    this.#shown = true;
    this.#selection = selection;
    this.#subscribeRealtime();
    this.#set({ token, userId });
  }

  dispose(): void {
    this.#shown = false;
    for (const unsubscribe of this.#unsubscribers.splice(0)) unsubscribe();
    this.#core.socket.disconnect();
    this.#loadsScope = null;
    this.#openedChannel = null;
  }

  /** The address changed: the selected channel or view. */
  setSelection(selection: WorkspaceSelection): void {
    if (selection.channelId === this.#selection.channelId && selection.view === this.#selection.view) return;
    this.#selection = selection;
    this.#snapshot = null;
    this.#afterChange();
    for (const listener of [...this.#listeners]) listener();
  }

  /** The session ended elsewhere (sign-out, invalid session): forget everything of it. */
  forgetSession(): void {
    this.#core.store.resetAll();
    this.#core.socket.disconnect();
    this.#host.resetBoards();
    this.readMarkers.clear();
    this.#openedChannel = null;
    this.#loadsScope = null;
    this.#set({ token: null, channels: [], orgMembers: [], presence: new Map(), currentUser: null });
  }

  // Runs after every state or selection change: loads for a new scope, the
  // inaccessible-workspace rule, and the channel choice.
  #afterChange(): void {
    if (!this.#shown) return;
    this.#scopeKey = this.#transitionScope ?? this.#computeScopeKey();
    const loadsKey = `${this.#scopeKey}#${this.#state.reloadCounter}`;
    if (this.#loadsScope !== loadsKey) {
      this.#loadsScope = loadsKey;
      queueMicrotask(() => this.#runLoads(loadsKey));
    }
    const inaccessible = Boolean(
      this.activeOrgId && this.#state.hasLoadedOrganizations && !this.#accessible(),
    );
    if (inaccessible && this.#inaccessibleScope !== this.#scopeKey) {
      this.#inaccessibleScope = this.#scopeKey;
      this.#leaveInaccessible();
    }
    this.#syncStoredOrg();
    this.#chooseChannel();
  }

  #transitionScope: string | null = null;
  #inaccessibleScope: string | null = null;

  #isCurrent(scope: string): boolean {
    return this.#shown && this.#scopeKey === scope;
  }

  #syncStoredOrg(): void {
    if (!this.#state.token) return;
    const resolved = this.#resolvedOrgId();
    if (resolved) localStorage.setItem("orgId", resolved);
    else localStorage.removeItem("orgId");
  }

  // ---- loads ---------------------------------------------------------------------------------

  async #runLoads(loadsKey: string): Promise<void> {
    if (this.#loadsScope !== loadsKey || !this.#shown) return;
    const scope = this.#scopeKey;
    const { token, userId, transitionRunning } = this.#state;
    const org = this.activeOrgId;
    const usable = Boolean(token && org && this.#accessible() && !transitionRunning);
    if (usable && token && org) {
      this.#core.socket.connect(token);
      this.#host.primeNotificationPermission();
      void this.loadChannels(scope);
      void this.loadOrgMembers(scope);
      void this.#loadOrgDetails(scope, token, org);
    } else {
      this.#core.socket.disconnect();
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
        });
      }
    }
    if (token && !transitionRunning) {
      void this.loadUserOrganizations(scope);
      void this.#loadPendingInvitations(scope, token);
      if (userId) void this.#loadCurrentUser(scope, token);
    }
  }

  /** Runs `load` up to 4 times, waiting 500, 1000 and 2000 ms (+ jitter) after transient failures. */
  async loadWithRetry<T>(label: string, scope: string, load: () => Promise<T>): Promise<T | undefined> {
    for (let retry = 0; ; retry++) {
      try {
        return await load();
      } catch (error) {
        if (!this.#isCurrent(scope)) return undefined;
        if (!isTransientFailure(error) || retry >= 3) throw error;
        const delay = Math.min(500 * 2 ** retry, 4000) + Math.floor(this.#timing.random() * 250);
        console.warn(`[MainApp] Failed to load ${label}; retrying.`, {
          attempt: retry + 1,
          nextAttempt: retry + 2,
          delayMs: delay,
          error,
        });
        await this.#timing.sleep(delay);
        if (!this.#isCurrent(scope)) return undefined;
      }
    }
  }

  /** Handles a failure of any load: 401 ends the session; the caller handles the rest. */
  #endsSession(error: unknown, scope: string): boolean {
    if (statusOf(error) !== 401) return false;
    if (this.#isCurrent(scope)) void this.#sessionInvalid();
    return true;
  }

  loadChannels(scope: string = this.#scopeKey): Promise<void> {
    if (this.#channelLoad?.scope === scope) return this.#channelLoad.promise;
    const token = this.#state.token;
    const org = this.activeOrgId;
    if (!token || !org) return Promise.resolve();
    const promise = (async () => {
      try {
        const answer = await this.loadWithRetry("channels", scope, () => this.#core.api.listChannels(token));
        if (!answer || !this.#isCurrent(scope) || !this.#accessible()) return;
        const channels = (answer.channels ?? [])
          .map((c) => ({ ...c, orgId: c.orgId || org }))
          .sort(byCreation);
        this.#set({
          channels: this.readMarkers.reconcileLoadedChannels(channels),
          channelLoadError: null,
          hasLoadedChannels: true,
          isRetryingWorkspaceLoad: false,
        });
      } catch (error) {
        if (!this.#isCurrent(scope) || this.#endsSession(error, scope)) return;
        const status = statusOf(error);
        if (status === 403 || status === 409) {
          this.#set({
            channels: [],
            channelLoadError: null,
            hasLoadedChannels: true,
            isRetryingWorkspaceLoad: false,
          });
          return;
        }
        console.error("Failed to load channels:", error);
        this.#set({
          channelLoadError: "We could not load this workspace right now.",
          hasLoadedChannels: true,
          isRetryingWorkspaceLoad: false,
        });
      } finally {
        if (this.#channelLoad?.scope === scope) this.#channelLoad = null;
      }
    })();
    this.#channelLoad = { scope, promise };
    return promise;
  }

  async loadOrgMembers(scope: string = this.#scopeKey): Promise<void> {
    const token = this.#state.token;
    const org = this.activeOrgId;
    if (!token || !org) return;
    try {
      const members = recordList(await fetchOrgMembers<MemberRecord>(org, token), toOrgMember);
      if (!this.#isCurrent(scope) || !this.#accessible()) return;
      this.#set({ orgMembers: members.map((m) => ({ ...m, presence: "unknown" })) });
      const ids = members.map((m) => m.id);
      if (this.#state.userId) ids.push(this.#state.userId);
      await this.#queryPresence(ids, scope);
    } catch (error) {
      if (!this.#isCurrent(scope) || this.#endsSession(error, scope)) return;
      console.error("[MainApp] Failed to load org members:", error);
    }
  }

  async #queryPresence(userIds: string[], scope: string): Promise<void> {
    const token = this.#state.token;
    if (!token) return;
    const ids = [...new Set(userIds.map((id) => id.trim()).filter(Boolean))].slice(0, PRESENCE_QUERY_LIMIT);
    if (ids.length === 0) return;
    try {
      const answer = await this.#core.api.queryPresence({ token, userIds: ids });
      if (!this.#isCurrent(scope)) return;
      this.#mergePresence(answer.users ?? []);
    } catch (error) {
      if (this.#endsSession(error, scope)) return;
      console.warn("[MainApp] Failed to load presence:", error);
    }
  }

  #mergePresence(entries: PresenceEntry[]): void {
    if (entries.length === 0) return;
    const presence = new Map(this.#state.presence);
    for (const entry of entries) {
      if (entry?.userId) presence.set(entry.userId, normalizePresence(entry.presence));
    }
    this.#set({ presence });
  }

  async #loadOrgDetails(scope: string, token: string, org: string): Promise<void> {
    try {
      const details = await this.loadWithRetry("organization details", scope, () =>
        fetchOrgDetails(org, token),
      );
      if (details && this.#isCurrent(scope)) this.#set({ orgDetailsName: details.name || null });
    } catch (error) {
      if (!this.#isCurrent(scope) || this.#endsSession(error, scope)) return;
      const status = statusOf(error);
      if (status === 403 || status === 409) this.#set({ orgDetailsName: null });
      else console.error("[MainApp] Failed to load org details:", error);
    }
  }

  async loadUserOrganizations(scope: string = this.#scopeKey): Promise<void> {
    const token = this.#state.token;
    if (!token) return;
    try {
      const answer = await this.loadWithRetry("user organizations", scope, () =>
        fetchUserOrganizations(token),
      );
      if (!answer || !this.#isCurrent(scope)) return;
      this.#set({
        userOrganizations: answer.orgs,
        repairNeededOrganizations: answer.repairNeededOrganizations,
        hasLoadedOrganizations: true,
      });
    } catch (error) {
      if (!this.#isCurrent(scope) || this.#endsSession(error, scope)) return;
      console.error("[MainApp] Failed to load user organizations:", error);
      this.#set({ hasLoadedOrganizations: true });
    }
  }

  async #loadPendingInvitations(scope: string, token: string): Promise<void> {
    try {
      const invitations = await fetchPendingInvitations(token);
      if (this.#isCurrent(scope))
        this.#set({ pendingInvitations: invitations, hasLoadedPendingInvitations: true });
    } catch (error) {
      if (!this.#isCurrent(scope) || this.#endsSession(error, scope)) return;
      console.error("[MainApp] Failed to load pending invitations:", error);
      this.#set({ hasLoadedPendingInvitations: true });
    }
  }

  async #loadCurrentUser(scope: string, token: string): Promise<void> {
    try {
      const user = await fetchCurrentUser(token);
      if (this.#isCurrent(scope)) this.#set({ currentUser: user });
    } catch (error) {
      if (!this.#isCurrent(scope) || this.#endsSession(error, scope)) return;
      console.error("[MainApp] Failed to load current user:", error);
    }
  }

  // ---- realtime ------------------------------------------------------------------------------

  #subscribeRealtime(): void {
    if (this.#unsubscribers.length) return;
    const { socket, listeners, store } = this.#core;
    this.#unsubscribers.push(
      socket.onUnreadUpdate((channelId, count, seq) => {
        this.#set({
          channels: this.readMarkers.applyUnreadUpdate(this.#state.channels, channelId, count, seq),
        });
      }),
      socket.onMessage((channelId, message) => {
        this.#set({
          channels: this.readMarkers.applyRealtimeMessage(
            this.#state.channels,
            channelId,
            message,
            this.#selection.channelId,
          ),
        });
      }),
      socket.onChannelDeleted((channelId) => {
        if (!this.#state.channels.some((c) => c.id === channelId)) return;
        if (channelId === this.#selection.channelId) {
          this.#host.closeThread();
          this.#host.setSearch({ channelId: null });
          this.#selection = { ...this.#selection, channelId: null };
        }
        this.#set({ channels: this.#state.channels.filter((c) => c.id !== channelId) });
      }),
      socket.onChannelMembershipAdded((_channelId, orgId) => {
        if (orgId === this.activeOrgId) void this.loadChannels();
      }),
      socket.onPresenceBatch((users) => this.#mergePresence(users)),
      socket.onWorkspaceAccessRevoked((orgId, replacementToken, replacementOrgId) => {
        const active = this.activeOrgId;
        if (active && orgId !== active) return;
        if (replacementToken) void this.runSessionTransition(replacementToken, replacementOrgId);
        else void this.#sessionInvalid();
      }),
      listeners.addReconnectListener(async () => {
        console.info("[MainApp] WebSocket reconnected, refreshing channel metadata");
        void this.loadChannels();
        listeners.boardResync.notify();
        const token = this.#state.token;
        if (token) await this.readMarkers.afterReconnect(store, token);
      }),
      listeners.addMembershipListener((change) => {
        void this.loadUserOrganizations();
        if (change.orgId === this.activeOrgId) void this.loadOrgMembers();
      }),
      store.subscribe(() => {
        this.#watchStoreError();
        this.#markShownMessagesRead();
      }),
    );
  }

  // ---- channel choice ------------------------------------------------------------------------

  #fallbackChannel(except?: string): { channelId: string } | { view: string } {
    const candidates = this.#state.channels.filter((c) => c.id !== except);
    const general = candidates.find((c) => c.name.toLowerCase() === "general");
    if (general) return { channelId: general.id };
    const other = candidates.find((c) => !c.isDm && !isAssistantChannel(c));
    if (other) return { channelId: other.id };
    return { view: "home" };
  }

  #select(target: { channelId: string } | { view: string }): void {
    if ("channelId" in target) {
      this.#selection = { channelId: target.channelId, view: null };
      this.#host.setSearch({ channelId: target.channelId, view: null, boardId: null });
    } else {
      this.#selection = { channelId: null, view: target.view };
      this.#host.setSearch({ channelId: null, view: target.view, boardId: null });
    }
    this.#snapshot = null;
  }

  #chooseChannel(): void {
    const { channels, hasLoadedChannels, token, userId, transitionRunning } = this.#state;
    const { channelId, view } = this.#selection;
    const viewSelected = view !== null && WORKSPACE_VIEWS.has(view);

    // 1. Default channel.
    if (!channelId && !viewSelected && channels.length > 0) {
      const general = channels.find((c) => c.name.toLowerCase() === "general");
      if (general) {
        this.#select({ channelId: general.id });
        this.#chooseChannel();
        return;
      }
    }
    // 2. Stale selection.
    if (channelId && hasLoadedChannels && !channels.some((c) => c.id === channelId)) {
      console.warn(
        "[MainApp] Selected channel is not part of the active workspace, clearing stale selection:",
        channelId.slice(0, 8),
      );
      this.#host.closeThread();
      this.#core.store.clear();
      this.#openedChannel = null;
      this.#select(this.#fallbackChannel());
      this.#chooseChannel();
      return;
    }
    // 4. Opening.
    const selected = channelId ? channels.find((c) => c.id === channelId) : undefined;
    if (selected && token && userId && this.#accessible() && !transitionRunning) {
      const key = `${selected.id}|${token}`;
      if (this.#openedChannel !== key) {
        this.#openedChannel = key;
        this.#storeChannelError = null;
        console.info("[MainApp] Channel changed, bootstrapping data for:", selected.id.slice(0, 8));
        void this.#core.store.bootstrap(selected.id, token, userId);
        this.#core.socket.joinChannel(selected.id);
      }
      // 5. Marking read.
      if (selected.unreadCount > 0) {
        const patched = this.readMarkers.markOpenChannelRead(selected, newestTimelineSeq(this.#core.store));
        // Callers notify the listeners once this pass is over.
        this.#state = { ...this.#state, channels: channels.map((c) => (c.id === selected.id ? patched : c)) };
        this.#snapshot = null;
      }
    } else if (!channelId && this.#openedChannel !== null) {
      console.info("[MainApp] No channel selected, clearing active channel state");
      this.#openedChannel = null;
      this.#core.store.clear();
    }
  }

  // Messages that reach the open timeline other than as a realtime message (the
  // catch-up after the service confirms a join) are on screen, so they are read.
  #markShownMessagesRead(): void {
    const channelId = this.#selection.channelId;
    const snapshot = this.#core.store.getSnapshot();
    if (!channelId || snapshot.channelId !== channelId || snapshot.loading) return;
    const newest = newestTimelineSeq(this.#core.store);
    if (newest === null) return;
    const record = this.#state.channels.find((c) => c.id === channelId);
    const known = Math.max(this.readMarkers.get(channelId) ?? 0, integerOrText(record?.lastReadSeq, 0));
    if (newest <= known) return;
    this.readMarkers.raise(channelId, newest);
    this.#core.socket.markChannelAsRead(channelId, { timestamp: this.#timing.now(), lastReadSeq: newest });
  }

  // 3. A channel the store reports gone.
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
    this.#core.store.clear();
    this.#openedChannel = null;
    const target = this.#fallbackChannel(channelId);
    this.#select(target);
    this.#set({ hasLoadedChannels: false, reloadCounter: this.#state.reloadCounter + 1 });
  }

  #leaveInaccessible(): void {
    this.#host.closeThread();
    this.#core.store.clear();
    this.#openedChannel = null;
    this.#core.socket.disconnect();
    if (this.#selection.channelId) {
      this.#selection = { ...this.#selection, channelId: null };
      this.#host.setSearch({ channelId: null });
    }
    this.#state = { ...this.#state, channels: [], orgMembers: [] };
    this.#snapshot = null;
  }

  // ---- operations ----------------------------------------------------------------------------

  async handleCreateDM(user: { id: string }): Promise<void> {
    const token = this.#state.token;
    const org = this.activeOrgId;
    if (!token || !org || !this.#accessible()) return;
    try {
      const answer = await this.#core.api.createDirectMessage({ token, orgId: org, otherUserId: user.id });
      const channel = answer.channel;
      if (!this.#state.channels.some((c) => c.id === channel.id)) {
        const added: Channel = {
          ...channel,
          orgId: channel.orgId || org,
          description: null,
          isPublic: false,
          createdAt: new Date(this.#timing.now()).toISOString(),
          lastReadAt: null,
          unreadCount: 0,
        };
        this.#set({ channels: [...this.#state.channels, added] });
      }
      this.#host.closeThread();
      this.#select({ channelId: channel.id });
      this.#set({});
    } catch (error) {
      if (statusOf(error) === 401) {
        void this.#sessionInvalid();
        return;
      }
      console.error("Failed to create DM:", error);
    }
  }

  handleChannelCreated(channel: Channel): void {
    const org = this.activeOrgId ?? "";
    const added = { ...channel, orgId: channel.orgId || org };
    this.#set({ channels: [...this.#state.channels.filter((c) => c.id !== added.id), added] });
    this.#select({ channelId: added.id });
    this.#set({});
  }

  handleChannelUpdated(fields: Partial<Channel>): void {
    const id = this.#selection.channelId;
    if (!id) return;
    this.#set({ channels: this.#state.channels.map((c) => (c.id === id ? { ...c, ...fields } : c)) });
  }

  handleChannelDeleted(): void {
    const id = this.#selection.channelId;
    if (!id) return;
    this.#host.closeThread();
    this.#selection = { ...this.#selection, channelId: null };
    this.#host.setSearch({ channelId: null });
    this.#set({ channels: this.#state.channels.filter((c) => c.id !== id) });
  }

  /** Switches to another workspace; true when the switch succeeded. */
  async handleOrgSwitch(orgId: string): Promise<boolean> {
    const token = this.#state.token;
    if (!token) return false;
    if (orgId === this.activeOrgId) return true;
    const look = this.#host.splashLook();
    const record: SwitchRecord = {
      orgName: this.#state.userOrganizations.find((o) => o.id === orgId)?.name ?? null,
      bgColor: look.bgColor,
      isDark: look.isDark,
    };
    localStorage.setItem("orgSwitching", JSON.stringify(record));
    this.#host.showSwitchSplash(record);
    const done = () => {
      localStorage.removeItem("orgSwitching");
      this.#host.hideSwitchSplash();
    };
    try {
      const answer = await switchOrganization(token, orgId);
      this.#transitionScope = `transition:${answer.orgId ?? orgId}:${this.#timing.now()}`;
      this.#scopeKey = this.#transitionScope;
      await this.runSessionTransition(answer.token, answer.orgId);
      done();
      return true;
    } catch (error) {
      if (statusOf(error) === 401) {
        done();
        void this.#sessionInvalid();
        return false;
      }
      console.error("[MainApp] Failed to switch org:", error instanceof Error ? error.message : error);
      done();
      return false;
    }
  }

  /** A new token (switch, accepted invitation, revoked access): drop the old scope and route on. */
  async runSessionTransition(token: string, orgId: string | null): Promise<void> {
    this.#state = { ...this.#state, transitionRunning: true };
    this.#snapshot = null;
    this.#transitionScope ??= `transition:${orgId ?? "no-org"}:${this.#timing.now()}`;
    this.#scopeKey = this.#transitionScope;
    this.#core.store.resetAll();
    this.#host.resetBoards();
    this.#core.socket.disconnect();
    this.#host.closeThread();
    this.#host.resetScreenState();
    this.#openedChannel = null;
    this.#selection = { channelId: null, view: null };
    this.#host.setSearch({ channelId: null, view: null, boardId: null, createOrg: null });
    this.#set({
      token,
      channels: [],
      orgMembers: [],
      presence: new Map(),
      hasLoadedChannels: false,
      hasLoadedOrganizations: false,
      userOrganizations: [],
      orgDetailsName: null,
      channelLoadError: null,
    });
    try {
      await this.#host.applySessionTransition(token, orgId);
    } finally {
      this.#transitionScope = null;
      this.#set({ transitionRunning: false });
    }
  }

  // Runs an operation for the signed-in user; a refused session ends it and says so.
  async #asSignedInUser(operation: (token: string) => Promise<void>): Promise<void> {
    const token = this.#state.token;
    if (!token) throw new Error("Not authenticated");
    try {
      await operation(token);
    } catch (error) {
      if (statusOf(error) === 401) {
        void this.#sessionInvalid();
        throw new Error("Session expired");
      }
      throw error;
    }
  }

  handleLeaveOrganization(orgId: string): Promise<void> {
    return this.#asSignedInUser(async (token) => {
      const answer = await leaveOrganization(token, orgId);
      await this.runSessionTransition(answer.token, answer.orgId);
    });
  }

  handleUpdateProfile(firstName: string, lastName: string): Promise<void> {
    return this.#asSignedInUser(async (token) => {
      this.#set({ currentUser: await updateProfile(token, firstName, lastName) });
    });
  }

  retryWorkspaceLoad(): void {
    const s = this.#state;
    if (!s.token || !this.activeOrgId || s.transitionRunning || s.isRetryingWorkspaceLoad) return;
    this.#core.socket.disconnect();
    this.#set({
      isRetryingWorkspaceLoad: true,
      hasLoadedChannels: false,
      reloadCounter: s.reloadCounter + 1,
    });
  }

  async #sessionInvalid(): Promise<void> {
    this.forgetSession();
    await this.#host.handleSessionInvalid();
  }
}

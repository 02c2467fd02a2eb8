import type { OrgSettingsTab } from "@client/admin";
import { loadBoardsScreen, useBoardStore } from "@client/boards";
import { useWorkspaceCache } from "@client/cache";
import { type CallController, CallScreenSlot, useCallController } from "@client/calls";
import {
  type ChannelSnapshot,
  ComposerDrafts,
  type MessageSender,
  storedDrafts,
  useMessaging,
} from "@client/chat";
import { useEscapeLayer } from "@client/core/escapeStack";
import { afterFirstScreenPaint } from "@client/core/firstPaint";
import { storageKeys } from "@client/core/session";
import {
  applySessionTransition,
  handleSessionInvalid,
  onSessionEnd,
  signOut,
} from "@client/core/sessionFlow";
import { shortcutName } from "@client/core/shortcuts";
import { hideOrgSwitchSplash, showOrgSwitchSplash } from "@client/core/splash";
import { pickTheme } from "@client/core/theme";
import { Button } from "@client/core/ui/Button";
import { cn } from "@client/core/ui/cn";
import { useIsDarkTheme } from "@client/core/ui/hooks";
import { mediaQueryStore } from "@client/core/ui/mediaQuery";
import { useStore } from "@client/core/useStore";
import type { Channel } from "@client/shared/records";
import { loadMessageEditor } from "@client/shared/richtext/MessageEditor";
import { useNavigate, useSearch } from "@tanstack/react-router";
import { Menu as MenuIcon, X } from "lucide-react";
import { lazy, type ReactElement, Suspense, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { ChannelPane, type SelectedThread } from "./ChannelPane";
import { ConnectionStrip } from "./ConnectionStrip";
import { FilesStore } from "./files/filesStore";
import { CenteredPanel } from "./NotBuilt";
import { primeNotificationPermission } from "./notifications";
import { OrgRail, OrgTiles, ProfileMenu } from "./OrgRail";
import { readSidebarOpen, writeSidebarOpen } from "./sidebarState";
import { UnreadBadge, unreadCount } from "./unreadBadge";
import { WorkspaceDataController, type WorkspaceHost } from "./WorkspaceDataController";
import { WorkspaceSidebar, type WorkspaceView } from "./WorkspaceSidebar";

const FilesBrowser = lazy(() => import("./files/FilesBrowser"));
const AppsScreen = lazy(() => import("@client/apps").then((m) => ({ default: m.AppsScreen })));
const InvitesView = lazy(() => import("./InvitesView"));
// Dialogs and panels the reader opens arrive when first opened, not with the first screen.
const QuickSwitcher = lazy(() => import("./QuickSwitcher").then((m) => ({ default: m.QuickSwitcher })));
const CreateChannelDialog = lazy(() =>
  import("@client/admin").then((m) => ({ default: m.CreateChannelDialog })),
);
const OrgSettingsDialog = lazy(() => import("@client/admin").then((m) => ({ default: m.OrgSettingsDialog })));
const ProfilePanel = lazy(() => import("@client/admin").then((m) => ({ default: m.ProfilePanel })));
const InvitationPrompt = lazy(() => import("./InvitationPrompt"));
// Loaded when first opened: the workspace screen's own script stays as it was.
const CreateWorkspaceDialog = lazy(() =>
  import("@client/accounts").then((m) => ({ default: m.CreateWorkspaceDialog })),
);

type Search = Partial<
  Record<
    "channelId" | "view" | "boardId" | "cardId" | "createOrg" | "inviteToken" | "flow" | "messageId",
    string
  >
>;

// The feed views arrive when first shown, so the first screen's script stays small.
const ActivityView = lazy(() => import("./feed/ActivityView").then((m) => ({ default: m.ActivityView })));
const HomeView = lazy(() => import("./feed/HomeView").then((m) => ({ default: m.HomeView })));
const BoardsScreen = lazy(loadBoardsScreen);
type Dialog = "createChannel" | "profile" | "createOrg" | "settings" | null;

const VIEWS = new Set(["home", "activity", "tasks", "files", "apps", "app", "invites"]);

function viewOf(search: Search): WorkspaceView {
  const view = search.view;
  if (!view || !VIEWS.has(view)) return null;
  return view === "app" ? "apps" : (view as WorkspaceView);
}

function useNarrowWindow(): boolean {
  return useStore(mediaQueryStore("(max-width: 767px)"));
}

/** Puts the focus in the open channel's composer, the skip link's target. */
function focusComposer(): void {
  const composer = document.querySelector('form[aria-label="Message composer"]');
  const field = composer?.querySelector<HTMLElement>('[contenteditable="true"], textarea');
  field?.focus();
}

function inRichEditor(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest('[contenteditable="true"], .message-editor') !== null;
}

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** Tab and Shift+Tab go round inside `container` instead of leaving it. */
function trapTab(event: KeyboardEvent, container: HTMLElement): void {
  const focusable = [...container.querySelectorAll<HTMLElement>(FOCUSABLE)];
  if (focusable.length === 0) return;
  const first = focusable[0];
  const last = focusable[focusable.length - 1];
  if (event.shiftKey && document.activeElement === first) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && document.activeElement === last) {
    event.preventDefault();
    first.focus();
  }
}

/** Leaves the current call, waiting a few seconds at most for the service to answer. */
function leaveCallBeforeSignOut(calls: CallController): Promise<void> {
  return Promise.race([calls.endSession(), new Promise<void>((done) => setTimeout(done, 3000))]);
}

interface DraftScope {
  userId: string;
  orgId: string;
}

/** The user and workspace the stored session names, whose drafts the screen starts with. */
function storedDraftScope(): DraftScope | null {
  if (typeof localStorage === "undefined") return null;
  const userId = localStorage.getItem(storageKeys.userId);
  const orgId = localStorage.getItem(storageKeys.orgId);
  return userId && orgId ? { userId, orgId } : null;
}

function draftBacking(scope: DraftScope | null) {
  return scope && typeof localStorage !== "undefined"
    ? storedDrafts(localStorage, scope.userId, scope.orgId)
    : null;
}

/**
 * The workspace screen at "/": workspace rail, sidebar and the main area. It composes what the
 * session's runtime hands down (messaging, boards, calls) with the screen's own state.
 */
export function MainApp(): ReactElement {
  const messaging = useMessaging();
  const boards = useBoardStore();
  const callController = useCallController();
  const cache = useWorkspaceCache();
  const [files] = useState(() => new FilesStore());
  const search = useSearch({ strict: false }) as Search;
  const navigate = useNavigate();
  // The theme follows the desktop until the user picks one with the sidebar's switch.
  const theme = useIsDarkTheme() ? "dark" : "light";
  const [thread, setThread] = useState<SelectedThread | null>(null);
  // Each channel's and thread's draft, held outside the screen's state: a keystroke renders the
  // composer only. They are kept per user and workspace, so a restart finds them again.
  const draftScope = useRef(storedDraftScope());
  const [drafts] = useState(() => new ComposerDrafts(draftBacking(draftScope.current)));
  const [dialog, setDialog] = useState<Dialog>(null);
  const [settingsTab, setSettingsTab] = useState<OrgSettingsTab>("overview");
  const [invitationSeen, setInvitationSeen] = useState(false);
  if (search.inviteToken && !invitationSeen) setInvitationSeen(true);
  const [sidebarOpen, setSidebarOpen] = useState(readSidebarOpen);
  const [overlayOpen, setOverlayOpen] = useState(false);
  const [switcherOpen, setSwitcherOpen] = useState(false);
  const openSidebarButton = useRef<HTMLButtonElement>(null);
  const overlayRef = useRef<HTMLDivElement>(null);
  const narrow = useNarrowWindow();
  const searchRef = useRef(search);
  searchRef.current = search;

  const setSearch = useCallback(
    (patch: Record<string, string | null>) => {
      void navigate({
        to: "/",
        replace: true,
        search: (previous: Record<string, unknown>) => {
          const next: Record<string, unknown> = { ...previous };
          for (const [key, value] of Object.entries(patch)) {
            if (value === null) delete next[key];
            else next[key] = value;
          }
          return next;
        },
      } as never);
    },
    [navigate],
  );

  const controller = useMemo(() => {
    const host: WorkspaceHost = {
      setSearch,
      closeThread: () => setThread(null),
      resetScreenState: () => {
        // The drafts stay kept for the user and workspace they were written in.
        draftScope.current = null;
        drafts.attach(null);
        setDialog(null);
      },
      applySessionTransition: (token, orgId) => applySessionTransition(token, orgId),
      handleSessionInvalid: () => handleSessionInvalid(searchRef.current.inviteToken),
      primeNotificationPermission,
      resetBoards: () => boards?.reset(),
      splashLook: () => ({
        bgColor: getComputedStyle(document.body).backgroundColor || "#09090b",
        isDark: document.documentElement.classList.contains("dark"),
      }),
      showSwitchSplash: (record) => showOrgSwitchSplash(record),
      hideSwitchSplash: () => hideOrgSwitchSplash(),
    };
    return new WorkspaceDataController(messaging, host, undefined, undefined, cache);
  }, [messaging, boards, setSearch, drafts, cache]);

  const data = useStore(controller);
  useEffect(() => {
    const scope = data.userId && data.activeOrgId ? { userId: data.userId, orgId: data.activeOrgId } : null;
    const current = draftScope.current;
    if (!data.token || !scope || (current?.userId === scope.userId && current.orgId === scope.orgId)) return;
    draftScope.current = scope;
    drafts.attach(draftBacking(scope));
  }, [drafts, data.token, data.userId, data.activeOrgId]);
  const [badge] = useState(() => new UnreadBadge());
  useEffect(() => badge.start(), [badge]);
  useEffect(() => badge.setCount(unreadCount(data.channels)), [badge, data.channels]);
  // What the service notifies (mentions, direct messages, calls) makes the badge urgent.
  useEffect(() => messaging.realtime.events.on("notification", () => badge.attention()), [messaging, badge]);
  const timeline = useStore(messaging.store);
  const view = viewOf(search);
  const channelId = search.channelId ?? null;

  // The session's call state follows the screen: leaving the screen leaves its call.
  useEffect(() => {
    callController.start();
    return () => void callController.dispose();
  }, [callController]);
  // The ids only: unread counts change the list far more often than its members.
  const channelKey = data.channels.map((c) => c.id).join("\n");
  const channelIds = useMemo(() => (channelKey ? channelKey.split("\n") : []), [channelKey]);
  useEffect(() => {
    void callController.setContext({
      token: data.token,
      userId: data.userId,
      orgId: data.activeOrgId,
      selectedChannelId: channelId,
      channelIds,
    });
  }, [callController, data.token, data.userId, data.activeOrgId, channelId, channelIds]);

  useEffect(() => {
    const token = localStorage.getItem(storageKeys.token);
    const userId = localStorage.getItem(storageKeys.userId);
    controller.start(token, userId, {
      channelId: searchRef.current.channelId ?? null,
      view: searchRef.current.view ?? null,
    });
    const stopSessionEnd = onSessionEnd(() => controller.forgetSession());
    return () => {
      stopSessionEnd();
      controller.dispose();
    };
  }, [controller]);

  // The editor downloads once the first rows are painted, so it never stands between the start
  // and them; the composer's plain field holds what is typed until then. A failure shows later,
  // where the composer asks for it again.
  useEffect(() => afterFirstScreenPaint(() => void loadMessageEditor().catch(() => undefined)), []);

  useEffect(() => {
    controller.setSelection({ channelId, view: search.view ?? null });
  }, [controller, channelId, search.view]);

  // The create-workspace dialog opens once for createOrg=true, and the parameter goes.
  useEffect(() => {
    if (search.createOrg === "true") {
      setDialog("createOrg");
      setSearch({ createOrg: null });
    }
  }, [search.createOrg, setSearch]);

  const toggleSidebar = useCallback(() => {
    setSidebarOpen((open) => {
      writeSidebarOpen(!open);
      return !open;
    });
  }, []);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey) return;
      const key = event.key.toLowerCase();
      // Inside a rich-text editor these keys are its Bold and Add Link.
      if ((key === "b" || key === "k") && inRichEditor(event.target)) return;
      if (key === "b") {
        event.preventDefault();
        toggleSidebar();
      } else if (key === "k") {
        event.preventDefault();
        setSwitcherOpen(true);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [toggleSidebar]);

  // A send takes the draft of the channel it goes to, and clears it.
  const { sender } = messaging;
  useEffect(
    () =>
      sender.bindComposer((channelId) => ({
        getText: () => drafts.text(channelId),
        clear: () => drafts.set(channelId, ""),
      })),
    [sender, drafts],
  );

  const selectChannel = useCallback(
    (channel: Channel) => {
      setThread(null);
      setOverlayOpen(false);
      setSearch({ channelId: channel.id, view: null, boardId: null, messageId: null });
    },
    [setSearch],
  );
  // Opens a channel at one of its messages (an activity row, a pin, a bookmark); the pane
  // brings the message into view and the parameter goes.
  const handleNavigateToChannel = useCallback(
    (target: string, messageId: string | null) => {
      setThread(null);
      setOverlayOpen(false);
      setSearch({ channelId: target, view: null, boardId: null, messageId });
    },
    [setSearch],
  );
  const selectView = useCallback(
    (next: Exclude<WorkspaceView, null>) => {
      if (next !== "invites") setThread(null);
      setOverlayOpen(false);
      setSearch({ view: next, channelId: null, boardId: null });
    },
    [setSearch],
  );
  const goHome = useCallback(() => selectView("home"), [selectView]);

  // The overlay sidebar lies over everything: while open it is the panel Escape closes.
  useEscapeLayer(narrow && overlayOpen, () => setOverlayOpen(false));
  // The overlay sidebar takes the focus while open and gives it back to its opener.
  useEffect(() => {
    if (!overlayOpen) return;
    const opener = openSidebarButton.current;
    overlayRef.current?.querySelector<HTMLElement>("button, input, a[href]")?.focus();
    return () => opener?.focus();
  }, [overlayOpen]);

  const currentUser = data.currentUser;
  const profile = {
    firstName: currentUser?.firstName ?? "",
    lastName: currentUser?.lastName ?? "",
    email: currentUser?.email ?? "",
    onProfile: () => setDialog("profile"),
    // The call is left while the session token is still good; signing out revokes it.
    onLogout: () => void leaveCallBeforeSignOut(callController).then(() => signOut()),
  };
  const activeIndex = data.userOrganizations.findIndex((o) => o.id === data.activeOrgId);

  if (
    !data.resolvedOrgId &&
    data.token &&
    currentUser &&
    data.hasLoadedOrganizations &&
    data.userOrganizations.length === 0
  ) {
    return (
      <div className="h-full w-full bg-background text-foreground">
        <Suspense fallback={null}>
          <InvitesView
            mode="no-workspaces"
            token={data.token}
            email={currentUser.email}
            invitations={data.pendingInvitations}
            loaded={data.hasLoadedPendingInvitations}
            repairs={data.repairNeededOrganizations}
            onSessionInvalid={() => {
              controller.forgetSession();
              void handleSessionInvalid();
            }}
            onAccepted={(token, orgId) => controller.runSessionTransition(token, orgId)}
          />
        </Suspense>
      </div>
    );
  }

  const sidebar = (
    <WorkspaceSidebar
      orgName={data.currentOrgName}
      orgIndex={activeIndex >= 0 ? activeIndex : null}
      orgId={data.activeOrgId}
      theme={theme}
      onToggleTheme={() => pickTheme(theme === "dark" ? "light" : "dark")}
      view={view}
      selectedChannelId={channelId}
      drafts={drafts}
      channels={data.regularChannels}
      dmChannels={data.dmChannels}
      members={data.orgMembers}
      currentUserId={data.userId}
      pendingInvitationCount={data.pendingInvitations.length}
      onSelectView={selectView}
      onSelectChannel={selectChannel}
      onCreateDM={(member) => void controller.handleCreateDM(member)}
      onCreateChannel={() => setDialog("createChannel")}
      onOpenSettings={(tab) => {
        setSettingsTab(tab);
        setDialog("settings");
      }}
      onOpenSearch={() => {
        setOverlayOpen(false);
        setSwitcherOpen(true);
      }}
    />
  );

  return (
    <div className="flex h-full w-full overflow-hidden bg-background text-foreground">
      <button
        type="button"
        className="sr-only focus:not-sr-only focus:fixed focus:left-2 focus:top-2 focus:z-50 focus:rounded-md focus:bg-surface focus:px-3 focus:py-2 focus:text-sm focus:text-ink focus:shadow-pop"
        onClick={focusComposer}
      >
        Skip to message composer
      </button>
      {!narrow && (
        <OrgRail
          organizations={data.userOrganizations}
          activeOrgId={data.activeOrgId}
          onSwitch={(orgId) => void controller.handleOrgSwitch(orgId)}
          onAddOrganization={() => setDialog("createOrg")}
          profile={profile}
        />
      )}
      {!narrow && sidebarOpen && sidebar}
      {narrow && overlayOpen && (
        <div
          ref={overlayRef}
          role="dialog"
          aria-modal="true"
          aria-label="Sidebar"
          className="fixed inset-0 z-40 flex bg-overlay-strong"
          onKeyDown={(event) => {
            if (event.key === "Tab") trapTab(event.nativeEvent, event.currentTarget);
          }}
        >
          <div className="flex h-full flex-col items-center gap-3 bg-sidebar px-3 py-3">
            <OrgTiles
              organizations={data.userOrganizations}
              activeOrgId={data.activeOrgId}
              onSwitch={(orgId) => void controller.handleOrgSwitch(orgId)}
            />
            <div className="flex-1" />
            <ProfileMenu {...profile} />
          </div>
          {sidebar}
          <button
            type="button"
            aria-label="Close sidebar"
            className="m-2 h-8 w-8 cursor-pointer self-start rounded-md bg-surface p-1"
            onClick={() => setOverlayOpen(false)}
          >
            <X size={20} />
          </button>
        </div>
      )}
      <main
        className={cn("relative flex min-w-0 flex-1 flex-col bg-main-bg")}
        // Behind the open overlay nothing takes the focus or reaches a screen reader.
        inert={narrow && overlayOpen}
      >
        <h1 className="sr-only">{data.currentOrgName}</h1>
        <ConnectionStrip status={messaging.realtime.status} />
        {(narrow || !sidebarOpen) && (
          <div className="flex items-center border-b border-hair px-2 py-1">
            <button
              ref={openSidebarButton}
              type="button"
              aria-label="Open sidebar"
              title={`Open sidebar (${shortcutName("B")})`}
              className="cursor-pointer rounded-md p-2 hover:bg-hover"
              onClick={() => (narrow ? setOverlayOpen(true) : toggleSidebar())}
            >
              <MenuIcon size={18} />
            </button>
          </div>
        )}
        <MainArea
          view={view}
          data={data}
          channelId={channelId}
          timeline={timeline}
          thread={thread}
          setThread={setThread}
          drafts={drafts}
          onRetryWorkspace={() => controller.retryWorkspaceLoad()}
          onGoHome={goHome}
          sender={sender}
          controller={controller}
          boardId={search.boardId ?? null}
          onSelectBoard={(boardId) => setSearch({ boardId, cardId: null })}
          cardId={search.cardId ?? null}
          onOpenedCard={() => setSearch({ cardId: null })}
          jumpToMessageId={search.messageId ?? null}
          onJumpedToMessage={() => setSearch({ messageId: null })}
          onNavigateToChannel={handleNavigateToChannel}
          onOpenChannel={(id) => {
            const channel = data.channels.find((c) => c.id === id);
            if (channel) selectChannel(channel);
          }}
          callController={callController}
          files={files}
        />
        <CallScreenSlot controller={callController} />
      </main>
      <Suspense fallback={null}>
        {switcherOpen && (
          <QuickSwitcher
            onClose={() => setSwitcherOpen(false)}
            channels={data.regularChannels}
            dmChannels={data.dmChannels}
            members={data.orgMembers}
            currentUserId={data.userId}
            token={data.token}
            onChooseChannel={selectChannel}
            onChoosePerson={(member) => void controller.handleCreateDM(member)}
            onChooseMessage={(hit) => {
              // A reply opens its channel at the thread's root, and the thread at the reply.
              handleNavigateToChannel(hit.channel.id, hit.thread?.messageId ?? hit.messageId);
              if (hit.thread) setThread({ ...hit.thread, replyId: hit.messageId });
            }}
          />
        )}
        {dialog === "createChannel" && data.activeOrgId && data.token && (
          <CreateChannelDialog
            orgId={data.activeOrgId}
            onClose={() => setDialog(null)}
            onCreated={(channel) => controller.handleChannelCreated(channel)}
          />
        )}
        {dialog === "createOrg" && (
          <Suspense fallback={null}>
            <CreateWorkspaceDialog
              open
              onOpenChange={(open) => setDialog(open ? "createOrg" : null)}
              // The new workspace's token is stored: start over in it.
              onCreated={() => window.location.assign("/")}
            />
          </Suspense>
        )}
        {dialog === "settings" && data.activeOrgId && data.token && (
          <OrgSettingsDialog
            open
            onOpenChange={(open) => setDialog(open ? "settings" : null)}
            initialTab={settingsTab}
            orgId={data.activeOrgId}
            orgName={data.currentOrgName}
            token={data.token}
            userId={data.userId}
            userRole={data.currentRole}
            onMembersUpdated={() => controller.loadOrgMembers()}
            onOrganizationsUpdated={() => controller.loadUserOrganizations()}
            onLeaveOrganization={(orgId) => controller.handleLeaveOrganization(orgId)}
            membersKey={data.membersRevision}
          />
        )}
        {/* Stays mounted once an invitation was opened: its prompt outlives the parameter. */}
        {(search.inviteToken || invitationSeen) && data.token && currentUser?.email && (
          <Suspense fallback={null}>
            <InvitationPrompt
              inviteToken={search.inviteToken ?? null}
              token={data.token}
              userEmail={currentUser.email}
              activeOrgId={data.activeOrgId}
              clearParams={() => setSearch({ inviteToken: null, flow: null, createOrg: null })}
              openInvite={(next) => setSearch({ inviteToken: next, flow: "acceptInvite" })}
              onTransition={(token, orgId) => controller.runSessionTransition(token, orgId)}
              onSwitch={(orgId) => controller.handleOrgSwitch(orgId)}
              onSessionInvalid={() => {
                controller.forgetSession();
                void handleSessionInvalid(search.inviteToken);
              }}
            />
          </Suspense>
        )}
        {dialog === "profile" && currentUser && (
          <ProfilePanel
            user={{
              firstName: currentUser.firstName,
              lastName: currentUser.lastName,
              email: currentUser.email,
            }}
            token={data.token}
            onClose={() => setDialog(null)}
            onUpdate={(first, last) => controller.handleUpdateProfile(first, last)}
          />
        )}
      </Suspense>
    </div>
  );
}

interface MainAreaProps {
  view: WorkspaceView;
  data: ReturnType<WorkspaceDataController["getSnapshot"]>;
  channelId: string | null;
  timeline: ChannelSnapshot;
  thread: SelectedThread | null;
  setThread(thread: SelectedThread | null): void;
  drafts: ComposerDrafts;
  onRetryWorkspace(): void;
  onGoHome(): void;
  sender: MessageSender;
  controller: WorkspaceDataController;
  boardId: string | null;
  onSelectBoard(boardId: string | null): void;
  /** A card to open on the board (from a card's link), until it is opened. */
  cardId: string | null;
  onOpenedCard(): void;
  jumpToMessageId: string | null;
  onJumpedToMessage(): void;
  onNavigateToChannel(channelId: string, messageId: string | null): void;
  onOpenChannel?(channelId: string): void;
  callController: CallController;
  files: FilesStore;
}

function MainArea(props: MainAreaProps): ReactElement {
  const { view, data } = props;
  const { events } = useMessaging().realtime;
  if (view === "tasks")
    return (
      <Suspense fallback={null}>
        <BoardsScreen
          token={data.token}
          currentUserId={data.userId}
          currentUser={data.currentUser}
          members={data.orgMembers}
          boardId={props.boardId}
          onSelectBoard={props.onSelectBoard}
          cardId={props.cardId}
          onOpenedCard={props.onOpenedCard}
        />
      </Suspense>
    );
  if (view === "home" || view === "activity") {
    return (
      <Suspense fallback={null}>
        {view === "home" ? (
          <HomeView
            token={data.token}
            currentUserId={data.userId}
            onOpenMessage={(channelId, messageId) => props.onNavigateToChannel(channelId, messageId)}
          />
        ) : (
          <ActivityView
            token={data.token}
            events={events}
            // A reply in a thread opens its channel at the thread's root; the thread panel
            // takes over here once it can show replies (openThread with item.messageId).
            onOpenItem={(item) => props.onNavigateToChannel(item.channelId, item.messageId)}
          />
        )}
      </Suspense>
    );
  }
  if (view === "files") {
    return (
      <Suspense fallback={null}>
        <FilesBrowser
          token={data.token}
          scope={`${data.userId ?? ""}:${data.activeOrgId ?? ""}`}
          store={props.files}
          channels={data.channels}
          onNavigate={(channelId) => props.onOpenChannel?.(channelId)}
        />
      </Suspense>
    );
  }
  if (view === "apps") {
    return (
      <Suspense fallback={null}>
        <AppsScreen
          token={data.token}
          channels={data.channels}
          onSessionInvalid={() => void handleSessionInvalid()}
        />
      </Suspense>
    );
  }
  if (view === "invites") {
    return (
      <Suspense fallback={null}>
        <InvitesView
          mode="pending-invitations"
          token={data.token}
          email={data.currentUser?.email ?? null}
          invitations={data.pendingInvitations}
          loaded={data.hasLoadedPendingInvitations}
          onBack={props.onGoHome}
          onSessionInvalid={() => {
            props.controller.forgetSession();
            void handleSessionInvalid();
          }}
          onAccepted={(token, orgId) => props.controller.runSessionTransition(token, orgId)}
        />
      </Suspense>
    );
  }
  const selected = data.selectedChannel;
  if (selected) {
    return (
      <ChannelPane
        channel={selected}
        data={data}
        timeline={props.timeline}
        thread={props.thread}
        setThread={props.setThread}
        drafts={props.drafts}
        sender={props.sender}
        controller={props.controller}
        jumpToMessageId={props.jumpToMessageId}
        onJumpedToMessage={props.onJumpedToMessage}
        callController={props.callController}
      />
    );
  }
  if (data.channelLoadError) {
    return (
      <CenteredPanel title="Workspace failed to load" detail={data.channelLoadError}>
        <Button onClick={props.onRetryWorkspace} disabled={data.isRetryingWorkspaceLoad}>
          {data.isRetryingWorkspaceLoad ? "Retrying..." : "Try Again"}
        </Button>
        <Button variant="outline" onClick={props.onGoHome}>
          Go Home
        </Button>
      </CenteredPanel>
    );
  }
  if (data.hasLoadedChannels && props.channelId) {
    return (
      <CenteredPanel
        title="This channel is unavailable"
        detail="It may have been deleted or you may have lost access. Pick another channel from the sidebar."
      >
        <Button variant="outline" onClick={props.onGoHome}>
          Go Home
        </Button>
      </CenteredPanel>
    );
  }
  return <CenteredPanel title="Welcome to Quorvel" detail="Select a channel to start chatting" />;
}

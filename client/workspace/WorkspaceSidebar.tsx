import { channelsWithDrafts } from "@client/chat";
import { shortcutName } from "@client/core/shortcuts";
import { constantStore, type Store } from "@client/core/store";
import { cn } from "@client/core/ui/cn";
import { DeferredMenu } from "@client/core/ui/deferred";
import { useStore } from "@client/core/useStore";
import { avatarStyle, displayName } from "@client/shared/avatar";
import { type Channel, channelDisplayName } from "@client/shared/records";
import {
  Activity,
  AppWindow,
  ChevronDown,
  FileText,
  Hash,
  Home,
  KanbanSquare,
  Lock,
  Mail,
  Moon,
  PencilLine,
  Plus,
  Search,
  Sun,
} from "lucide-react";
import type { ReactElement, ReactNode } from "react";
import { NewDirectMessage } from "./NewDirectMessage";
import { orgInitials, orgTileColour } from "./orgTiles";
import type { MemberWithPresence } from "./WorkspaceDataController";

export type WorkspaceView = "home" | "activity" | "tasks" | "files" | "apps" | "invites" | null;

export interface WorkspaceSidebarProps {
  orgName: string;
  orgIndex: number | null;
  orgId: string | null;
  theme: "light" | "dark";
  onToggleTheme(): void;
  view: WorkspaceView;
  selectedChannelId: string | null;
  channels: Channel[];
  dmChannels: Channel[];
  members: MemberWithPresence[];
  currentUserId: string | null;
  pendingInvitationCount: number;
  onSelectView(view: Exclude<WorkspaceView, null>): void;
  onSelectChannel(channel: Channel): void;
  onCreateDM(member: MemberWithPresence): void;
  /** The composers' drafts: channels and direct messages holding one are marked. */
  drafts?: Store<ReadonlyMap<string, string>>;
  onCreateChannel(): void;
  /** Opens the quick switcher and message search. */
  onOpenSearch?(): void;
  onOpenSettings(tab: "overview" | "members"): void;
}

function PresenceDot({ presence }: { presence: string }): ReactElement {
  return (
    <span
      role="img"
      aria-label={presence}
      className={cn(
        "absolute -right-0.5 -bottom-0.5 h-2.5 w-2.5 rounded-full border-2 border-sidebar",
        presence === "online" && "bg-success",
        presence === "away" && "bg-warning",
        presence !== "online" && presence !== "away" && "border-ink-subtle bg-transparent",
      )}
    />
  );
}

/** Marks a channel whose composer holds a draft; an unread count says more and wins. */
function DraftMark(): ReactElement {
  return <PencilLine size={13} role="img" aria-label="Draft" className="shrink-0 text-ink-muted" />;
}

function Row({
  active,
  onClick,
  children,
  title,
  dimmed,
}: {
  active?: boolean;
  onClick(): void;
  children: ReactNode;
  title?: string;
  dimmed?: boolean;
}): ReactElement {
  return (
    <button
      type="button"
      title={title}
      onClick={onClick}
      aria-current={active ? "page" : undefined}
      className={cn(
        "flex w-full cursor-pointer items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm",
        active ? "bg-sidebar-accent text-ink" : "text-sidebar-foreground hover:bg-hover",
        dimmed && "opacity-60",
      )}
    >
      {children}
    </button>
  );
}

const NAV: Array<{ view: Exclude<WorkspaceView, null | "invites">; label: string; icon: ReactElement }> = [
  { view: "home", label: "Home", icon: <Home size={16} /> },
  { view: "activity", label: "Activity", icon: <Activity size={16} /> },
  { view: "tasks", label: "Tasks", icon: <KanbanSquare size={16} /> },
  { view: "files", label: "Files", icon: <FileText size={16} /> },
  { view: "apps", label: "Apps", icon: <AppWindow size={16} /> },
];

const NO_DRAFTS = constantStore<ReadonlyMap<string, string>>(new Map());
const sameSet = (a: ReadonlySet<string>, b: ReadonlySet<string>) =>
  a.size === b.size && [...a].every((id) => b.has(id));

export function WorkspaceSidebar(props: WorkspaceSidebarProps): ReactElement {
  // Typing changes the set only when a draft starts or ends, so keystrokes render nothing here.
  const draftChannelIds = useStore(props.drafts ?? NO_DRAFTS, channelsWithDrafts, sameSet);
  const tileColour = orgTileColour(props.orgIndex, { id: props.orgId ?? undefined, name: props.orgName });
  const dmKeys = new Set(props.dmChannels.map((c) => c.dmOtherUserEmail ?? c.name.replace(/^DM-/, "")));
  const membersWithoutDm = props.members.filter((m) => m.id !== props.currentUserId && !dmKeys.has(m.email));
  const memberByEmail = (email: string | undefined) =>
    email ? props.members.find((m) => m.email.toLowerCase() === email.toLowerCase()) : undefined;
  const people = props.members.filter((m) => m.id !== props.currentUserId);
  // Someone already written to is opened; anyone else gets a new direct message.
  const openDirectMessage = (member: MemberWithPresence) => {
    const email = member.email.toLowerCase();
    const existing = props.dmChannels.find(
      (c) => (c.dmOtherUserEmail ?? c.name.replace(/^DM-/, "")).toLowerCase() === email,
    );
    if (existing) props.onSelectChannel(existing);
    else props.onCreateDM(member);
  };

  return (
    <nav
      aria-label="Workspace"
      className="flex h-full w-[280px] shrink-0 flex-col bg-sidebar text-sidebar-foreground"
    >
      <div className="flex items-center gap-1 border-b border-sidebar-border px-3 py-3">
        <WorkspaceMenu
          orgName={props.orgName}
          tileColour={tileColour}
          onOpenSettings={props.onOpenSettings}
        />
        <button
          type="button"
          onClick={props.onToggleTheme}
          title={props.theme === "dark" ? "Switch to light mode" : "Switch to dark mode"}
          aria-label={props.theme === "dark" ? "Switch to light mode" : "Switch to dark mode"}
          className="cursor-pointer rounded-md p-2 hover:bg-hover"
        >
          {props.theme === "dark" ? <Sun size={16} /> : <Moon size={16} />}
        </button>
      </div>

      <div className="px-3 pt-3">
        <label className="flex items-center gap-2 rounded-md border border-hair bg-input-bg px-2 py-1.5 text-sm focus-within:border-input-focus focus-within:ring-2 focus-within:ring-ring">
          <Search size={14} className="text-ink-muted" />
          <input
            aria-label={`Search ${props.orgName}`}
            aria-haspopup="dialog"
            placeholder={`Search ${props.orgName}`}
            readOnly
            onClick={props.onOpenSearch}
            onKeyDown={(event) => {
              if (event.key === "Enter" || event.key === " ") {
                event.preventDefault();
                props.onOpenSearch?.();
              }
            }}
            className="min-w-0 flex-1 cursor-pointer bg-transparent outline-none placeholder:text-ink-muted"
          />
          <kbd className="text-xs text-ink-muted">{shortcutName("K", "symbol")}</kbd>
        </label>
      </div>

      <div className="flex-1 overflow-y-auto px-2 py-3">
        <div className="space-y-0.5">
          {NAV.map((item) => (
            <Row
              key={item.view}
              active={props.view === item.view}
              onClick={() => props.onSelectView(item.view)}
            >
              {item.icon}
              <span>{item.label}</span>
            </Row>
          ))}
          {props.pendingInvitationCount > 0 && (
            <Row active={props.view === "invites"} onClick={() => props.onSelectView("invites")}>
              <Mail size={16} />
              <span className="flex-1">Invitations</span>
              <span className="rounded-full bg-signal px-1.5 text-xs text-white">
                {props.pendingInvitationCount}
              </span>
            </Row>
          )}
        </div>

        <section className="mt-5" aria-label="Channels">
          <div className="flex items-center justify-between px-2 pb-1 text-xs font-semibold uppercase text-ink-muted">
            <span>Channels</span>
            <button
              type="button"
              title="Create channel"
              aria-label="Create channel"
              onClick={props.onCreateChannel}
              className="cursor-pointer rounded p-0.5 hover:bg-hover"
            >
              <Plus size={14} />
            </button>
          </div>
          {props.channels.map((channel) => {
            const active = props.view === null && channel.id === props.selectedChannelId;
            const unread = !active && channel.unreadCount > 0;
            return (
              <Row key={channel.id} active={active} onClick={() => props.onSelectChannel(channel)}>
                {channel.isPublic ? (
                  <Hash size={15} />
                ) : (
                  <Lock size={15} role="img" aria-label="Private channel" />
                )}
                <span className={cn("flex-1 truncate", unread && "font-semibold text-ink")}>
                  {channel.name}
                </span>
                {!unread && !active && draftChannelIds.has(channel.id) && <DraftMark />}
                {unread && (
                  <span
                    title={`${channel.unreadCount} unread`}
                    className="rounded-full bg-signal px-1.5 text-xs font-semibold text-white"
                  >
                    {channel.unreadCount}
                  </span>
                )}
              </Row>
            );
          })}
          <Row onClick={props.onCreateChannel} dimmed>
            <Plus size={15} />
            <span>Add channels</span>
          </Row>
        </section>

        <section className="mt-5" aria-label="Direct messages">
          <div className="flex items-center justify-between px-2 pb-1 text-xs font-semibold uppercase text-ink-muted">
            <span>Direct messages</span>
            <NewDirectMessage people={people} onChoose={openDirectMessage} />
          </div>
          {props.dmChannels.map((channel) => {
            const name = channelDisplayName(channel);
            const member = memberByEmail(channel.dmOtherUserEmail);
            const colours = avatarStyle(
              member?.id ?? channel.dmOtherUserEmail ?? channel.id,
              props.currentUserId,
            );
            const active = props.view === null && channel.id === props.selectedChannelId;
            const unread = !active && channel.unreadCount > 0;
            return (
              <Row key={channel.id} active={active} onClick={() => props.onSelectChannel(channel)}>
                <span className="relative">
                  <span
                    className="flex h-5 w-5 items-center justify-center rounded text-[11px] font-semibold"
                    style={{ background: colours.background, color: colours.color }}
                  >
                    {name.slice(0, 1).toUpperCase()}
                  </span>
                  <PresenceDot presence={member?.presence ?? "unknown"} />
                </span>
                <span className={cn("flex-1 truncate", unread && "font-semibold text-ink")}>{name}</span>
                {!unread && !active && draftChannelIds.has(channel.id) && <DraftMark />}
                {unread && (
                  <span className="rounded-full bg-signal px-1.5 text-xs font-semibold text-white">
                    {channel.unreadCount}
                  </span>
                )}
              </Row>
            );
          })}
          {membersWithoutDm.map((member) => {
            const name = displayName(member, "address");
            const colours = avatarStyle(member.id, props.currentUserId);
            return (
              <Row key={member.id} dimmed onClick={() => props.onCreateDM(member)} title={`Message ${name}`}>
                <span className="relative">
                  <span
                    className="flex h-5 w-5 items-center justify-center rounded text-[11px] font-semibold"
                    style={{ background: colours.background, color: colours.color }}
                  >
                    {name.slice(0, 1).toUpperCase()}
                  </span>
                  <PresenceDot presence={member.presence} />
                </span>
                <span className="flex-1 truncate">{name}</span>
              </Row>
            );
          })}
        </section>
      </div>
    </nav>
  );
}

/** The workspace's name, opening its menu: invitations and settings. */
function WorkspaceMenu(props: {
  orgName: string;
  tileColour: string;
  onOpenSettings: WorkspaceSidebarProps["onOpenSettings"];
}): ReactElement {
  const { tileColour } = props;
  const trigger = (
    <button
      type="button"
      className="flex min-w-0 flex-1 cursor-pointer items-center gap-2 rounded-md px-2 py-1 hover:bg-hover"
    >
      <span className="truncate font-semibold">{props.orgName}</span>
      <ChevronDown size={14} className="shrink-0" />
    </button>
  );
  return (
    <DeferredMenu
      trigger={trigger}
      content={{
        align: "start",
        sideOffset: 4,
        className:
          "z-50 min-w-56 rounded-lg border border-hair bg-popover p-1 text-popover-foreground shadow-lg",
      }}
      items={(Menu) => (
        <>
          <Menu.Label className="flex items-center gap-2 px-2 py-1.5 text-sm">
            <span
              className="flex h-6 w-6 items-center justify-center rounded text-xs font-semibold text-white"
              style={{ background: tileColour }}
            >
              {orgInitials(props.orgName)}
            </span>
            <span className="truncate">Organization</span>
          </Menu.Label>
          <Menu.Separator className="my-1 h-px bg-hair" />
          <Menu.Item
            className="cursor-pointer rounded px-2 py-1.5 text-sm outline-none data-[highlighted]:bg-hover"
            onSelect={() => props.onOpenSettings("members")}
          >
            Invite members
          </Menu.Item>
          <Menu.Item
            className="cursor-pointer rounded px-2 py-1.5 text-sm outline-none data-[highlighted]:bg-hover"
            onSelect={() => props.onOpenSettings("overview")}
          >
            Organization settings
          </Menu.Item>
        </>
      )}
    />
  );
}

import { errorText } from "@client/core/request";
import { ErrorAlert } from "@client/core/ui/Alert";
import { Button } from "@client/core/ui/Button";
import { Spinner } from "@client/core/ui/Spinner";
import { InitialsAvatar } from "@client/shared/Avatar";
import { fetchUserRecord, type UserRecord } from "@client/shared/userCache";
import { type ReactNode, useEffect, useState } from "react";
import { localTimeIn, longDate, profileInitials, relativeTime, timezoneName } from "./profileFormat";
import { SidePanel } from "./SidePanel";

export interface UserProfilePanelProps {
  userId: string | null;
  token: string | null;
  currentUserId: string | null;
  onClose: () => void;
  /** Shown on one's own profile only when given. */
  onEditProfile?: () => void;
  /** Shown on someone else's profile only when given. */
  onMessage?: (user: UserRecord) => void;
}

type Load = { userId: string; user?: UserRecord; error?: string };

function Card({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="rounded-lg border border-hair bg-surface-sunken px-3 py-2">
      <div className="text-xs font-medium text-ink-muted">{label}</div>
      <div className="mt-0.5 break-words text-sm text-ink">{children}</div>
    </div>
  );
}

function Chip({ children }: { children: ReactNode }) {
  return (
    <span className="rounded-full border border-hair bg-surface px-2 py-0.5 text-xs text-ink-muted">
      {children}
    </span>
  );
}

function ProfileBody({ user, own, ...props }: { user: UserRecord; own: boolean } & UserProfilePanelProps) {
  const now = Date.now();
  const status = user.workspaceStatus;
  const hasStatus = Boolean(status?.statusText || status?.statusEmoji);
  const zone = user.timezone || null;
  const localTime = zone ? localTimeIn(zone, now) : null;
  const lastActive = typeof user.lastSeenAt === "number" ? relativeTime(user.lastSeenAt, now) : null;
  return (
    <div className="flex flex-col gap-4">
      <div className="flex items-center gap-3">
        <InitialsAvatar
          colourKey={user.id}
          currentUserId={props.currentUserId}
          initials={profileInitials(user)}
          size={56}
        />
        <div className="min-w-0">
          <div className="flex items-center gap-2">
            <h3 className="truncate text-lg font-semibold text-ink">
              {user.fullName || user.email || "Unknown User"}
            </h3>
            <span className="rounded bg-surface-sunken px-1.5 py-0.5 text-[10px] font-semibold uppercase text-ink-muted">
              {own ? "Profile" : "Teammate"}
            </span>
          </div>
          {user.email ? <p className="truncate text-sm text-ink-muted">{user.email}</p> : null}
        </div>
      </div>
      <div className="flex flex-wrap gap-1.5">
        {own ? <Chip>You</Chip> : null}
        {lastActive ? <Chip>{`Active ${lastActive}`}</Chip> : null}
        {localTime ? <Chip>{localTime}</Chip> : null}
      </div>
      <section aria-label="Workspace status" className="rounded-lg border border-hair p-3">
        <div className="text-xs font-medium text-ink-muted">Workspace status</div>
        <div className="mt-1 flex items-center gap-2 text-sm text-ink">
          <span aria-hidden>{status?.statusEmoji || "💬"}</span>
          <span>{status?.statusText || "No status set"}</span>
        </div>
        {hasStatus ? null : (
          <p className="mt-1 text-xs text-ink-muted">This teammate has not set a status in this workspace.</p>
        )}
        {status?.pauseNotifications ? (
          <p className="mt-1 text-xs text-ink-muted">Notifications paused while this status is active</p>
        ) : null}
      </section>
      <div className="grid grid-cols-1 gap-2 sm:grid-cols-2">
        <Card label="Email">{user.email || "Unknown"}</Card>
        <Card label="Member Since">{longDate(user.createdAt) ?? "Unknown"}</Card>
        <Card label="Timezone">{zone ? timezoneName(zone, now) : "Unknown"}</Card>
        <Card label="Local Time">{localTime ?? "Unknown"}</Card>
        <Card label="Last Active">{lastActive ?? "Unknown"}</Card>
      </div>
      {own && props.onEditProfile ? <Button onClick={props.onEditProfile}>Edit Profile</Button> : null}
      {!own && props.onMessage ? (
        <Button onClick={() => props.onMessage?.(user)}>{`Message ${user.firstName || "User"}`}</Button>
      ) : null}
    </div>
  );
}

/** Who someone is, read afresh each time the panel opens on them. */
export function UserProfilePanel(props: UserProfilePanelProps) {
  const { userId, token, currentUserId } = props;
  const [load, setLoad] = useState<Load | null>(null);

  useEffect(() => {
    if (!userId || !token) return;
    let current = true;
    setLoad({ userId });
    fetchUserRecord(userId, token, "Failed to fetch user info").then(
      (user) => current && setLoad({ userId, user }),
      (error: unknown) => current && setLoad({ userId, error: errorText(error, "Failed to load user info") }),
    );
    return () => {
      current = false;
    };
  }, [userId, token]);

  const own = Boolean(userId) && userId === currentUserId;
  const shown = load && load.userId === userId ? load : null;
  return (
    <SidePanel
      title="Profile"
      subtitle={own ? "Your profile in this workspace" : "A closer look at who you are chatting with"}
      onClose={props.onClose}
    >
      {!userId ? (
        <div className="text-center">
          <p className="font-semibold text-ink">No user selected</p>
          <p className="mt-1 text-sm text-ink-muted">
            Click a name or avatar in chat to view profile details here.
          </p>
        </div>
      ) : shown?.error ? (
        <ErrorAlert>{shown.error}</ErrorAlert>
      ) : shown?.user ? (
        <ProfileBody {...props} user={shown.user} own={own} />
      ) : (
        <div role="status" className="flex items-center gap-2 text-sm text-ink-muted">
          <Spinner /> Loading profile...
        </div>
      )}
    </SidePanel>
  );
}

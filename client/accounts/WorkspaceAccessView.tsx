import { Notice } from "@client/core/ui/Alert";
import { Button } from "@client/core/ui/Button";
import { cn } from "@client/core/ui/cn";
import { Spinner } from "@client/core/ui/Spinner";
import { type ReactNode, useState } from "react";
import { InvitationRecoveryDialog } from "./InvitationRecoveryDialog";
import { RequestAccessDialog } from "./RequestAccessDialog";

export interface AccessInvitation {
  token: string;
  organizationName: string;
  inviterName: string;
  expiresInDays: number;
}
export interface RepairNeededOrganization {
  id: string;
  name: string;
  role: string;
}
export interface RepairNotice {
  title: string;
  text: string;
}

export interface WorkspaceAccessViewProps {
  mode: "no-workspaces" | "pending-invitations";
  email: string | null;
  invitations: AccessInvitation[] | null;
  loadingInvitations: boolean;
  repairs: RepairNeededOrganization[];
  notice: RepairNotice | null;
  acceptingToken: string | null;
  acceptError: string | null;
  onAccept: (token: string) => void;
  onCreate: () => void;
  onSignOut: () => void;
  onRefresh?: () => void;
  onBack?: () => void;
}

/** How to get into a workspace: pending invitations, recovery, access requests, or a new one. */
export function WorkspaceAccessView(props: WorkspaceAccessViewProps) {
  const { mode, invitations, notice } = props;
  const repairFocus = notice !== null;
  const count = invitations?.length ?? 0;
  const [path, setPath] = useState<"join" | "create" | null>(null);
  const chosen = path ?? (count > 0 ? "join" : "create");
  const choosing = mode === "no-workspaces" && !repairFocus;
  const showInvitations = !choosing || chosen === "join";
  const helpers = props.repairs.filter((r) => r.role === "owner" || r.role === "admin");
  const waiting = props.repairs.filter((r) => r.role !== "owner" && r.role !== "admin");

  const [eyebrow, heading, explanation] = repairFocus
    ? [
        "Workspace repair",
        "Your workspace is still being prepared",
        "Your account and workspace were created successfully. Quorvel is still finishing setup, so this page is focused on repair status first. Other recovery options are still available below if you need them.",
      ]
    : mode === "no-workspaces"
      ? [
          "Workspace access",
          "Choose how you want to continue",
          "Decide whether you want to join an existing workspace or start a new one. You can switch paths at any time on this screen.",
        ]
      : [
          "Pending invitations",
          "Choose an invitation",
          "Select the workspace you want to join. Each invitation is kept separate so you can choose the right organization explicitly.",
        ];

  const requestAccess = (
    <RequestAccessDialog triggerLabel="Request access" initialEmail={props.email ?? ""} />
  );
  const create = <Button onClick={props.onCreate}>Create new organization</Button>;

  return (
    <div className="mx-auto w-full max-w-2xl space-y-6 px-6 py-10">
      <header className="space-y-2">
        <p className="text-xs uppercase tracking-wide text-ink-muted">{eyebrow}</p>
        <h1 className="text-2xl">{heading}</h1>
        <p className="text-sm text-ink-muted">{explanation}</p>
        {props.email ? <p className="text-sm">Signed in as {props.email}</p> : null}
        <div className="flex flex-wrap gap-2">
          <Button variant="outline" onClick={props.onSignOut}>
            Sign out
          </Button>
          {mode === "pending-invitations" && props.onBack ? (
            <Button variant="outline" onClick={props.onBack}>
              Back to workspace
            </Button>
          ) : null}
          {repairFocus && props.onRefresh ? (
            <Button variant="outline" onClick={props.onRefresh}>
              Refresh status
            </Button>
          ) : null}
          {mode === "pending-invitations" ? (
            <>
              {requestAccess}
              {create}
            </>
          ) : null}
        </div>
      </header>

      {choosing ? (
        <div className="grid gap-3 sm:grid-cols-2">
          <PathCard
            active={chosen === "join"}
            title="Join an existing workspace"
            text="Use a pending invitation, recover an invite email, or request access from an admin."
            badge={`${count} invite${count === 1 ? "" : "s"}`}
            onClick={() => setPath("join")}
          />
          <PathCard
            active={chosen === "create"}
            title="Create a new workspace"
            text="Start a brand-new organization and invite teammates after setup."
            onClick={() => setPath("create")}
          />
        </div>
      ) : null}

      {notice ? <Notice title={notice.title}>{notice.text}</Notice> : null}

      {props.repairs.length > 0 ? (
        <section className="space-y-3">
          <h2 className="font-semibold">Workspaces still being repaired</h2>
          <p className="text-sm text-ink-muted">
            These workspaces were created successfully but still need setup repair before they can be opened.
          </p>
          {helpers.length > 0 ? (
            <RepairGroup
              title="Workspaces you can help repair"
              text="You are an owner or admin in these workspaces, so you can track and follow up on the repair directly."
              repairs={helpers}
              detail="You can monitor this repair directly. Refresh status here, and contact support if setup does not recover soon."
              badge="Repair needed"
            />
          ) : null}
          {waiting.length > 0 ? (
            <RepairGroup
              title="Workspaces waiting on someone else"
              text="You are a member in these workspaces. An owner or admin needs to complete the repair before you can enter."
              repairs={waiting}
              detail="An owner or admin needs to finish the repair for this workspace. Check back shortly or contact them if it stays unavailable."
            />
          ) : null}
        </section>
      ) : null}

      {choosing && chosen === "create" ? (
        <section className="space-y-2">
          <h2 className="font-semibold">Create a new workspace</h2>
          <p className="text-sm text-ink-muted">
            This creates a separate organization under your account. If you were expecting an invite instead,
            switch back to the join path above.
          </p>
          <div className="flex gap-2">
            {create}
            <Button variant="outline" onClick={() => setPath("join")}>
              Join existing workspace instead
            </Button>
          </div>
        </section>
      ) : null}

      {showInvitations ? (
        <section className="space-y-3" aria-label="Invitations">
          <div className="flex items-center justify-between">
            <h2 className="font-semibold">
              {repairFocus
                ? "Other ways to continue"
                : choosing
                  ? "Join an existing workspace"
                  : "Pending invitations"}
            </h2>
            {invitations ? <span className="text-xs text-ink-muted">{count} available</span> : null}
          </div>
          <p className="text-sm text-ink-muted">
            {props.loadingInvitations
              ? "Loading your pending invitations."
              : repairFocus
                ? "While setup finishes, you can still join another workspace, request access, or create a separate organization if you need to keep moving."
                : choosing
                  ? "Choose a pending invitation below, recover one by email, or request access if you have not been invited yet."
                  : "Choose one invitation to continue into that workspace."}
          </p>
          <div className="flex flex-wrap gap-2">
            <InvitationRecoveryDialog
              triggerLabel="Re-send workspace invitations"
              initialEmail={props.email ?? ""}
              triggerVariant="outline"
            />
            {mode === "no-workspaces" ? requestAccess : null}
            {repairFocus ? (
              <Button variant="outline" onClick={props.onCreate}>
                Create another organization
              </Button>
            ) : null}
          </div>
          {props.acceptError ? (
            <p role="alert" className="text-sm text-danger">
              {props.acceptError}
            </p>
          ) : null}
          {invitations === null ? (
            <p className="text-sm text-ink-muted">Loading invitations...</p>
          ) : count === 0 ? (
            <EmptyInvitations mode={mode} choosing={choosing} email={props.email} create={create} />
          ) : (
            <ul className="space-y-2">
              {invitations.map((invitation) => (
                <li
                  key={invitation.token}
                  className="flex items-center justify-between rounded-lg border border-hair p-3"
                >
                  <div>
                    <p className="text-xs uppercase text-ink-muted">Invitation</p>
                    <p className="font-medium">{invitation.organizationName}</p>
                    <p className="text-sm text-ink-muted">Invited by {invitation.inviterName}</p>
                    <p className="text-xs text-ink-muted">{invitation.expiresInDays}d left</p>
                  </div>
                  <Button
                    disabled={props.acceptingToken !== null}
                    onClick={() => props.onAccept(invitation.token)}
                  >
                    {props.acceptingToken === invitation.token ? (
                      <>
                        <Spinner size={14} />
                        Joining workspace...
                      </>
                    ) : (
                      "Join workspace"
                    )}
                  </Button>
                </li>
              ))}
            </ul>
          )}
        </section>
      ) : null}
    </div>
  );
}

function PathCard(props: {
  active: boolean;
  title: string;
  text: string;
  badge?: string;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      aria-pressed={props.active}
      onClick={props.onClick}
      className={cn(
        "cursor-pointer rounded-lg border p-4 text-left",
        props.active ? "border-signal bg-signal-soft" : "border-hair",
      )}
    >
      <div className="flex items-center justify-between gap-2">
        <span className="font-semibold">{props.title}</span>
        {props.badge ? <span className="text-xs">{props.badge}</span> : null}
      </div>
      <p className="mt-1 text-sm text-ink-muted">{props.text}</p>
    </button>
  );
}

function RepairGroup(props: {
  title: string;
  text: string;
  repairs: RepairNeededOrganization[];
  detail: string;
  badge?: string;
}) {
  return (
    <div className="space-y-2">
      <h3 className="text-sm font-semibold">{props.title}</h3>
      <p className="text-sm text-ink-muted">{props.text}</p>
      <ul className="space-y-2">
        {props.repairs.map((repair) => (
          <li key={repair.id} className="rounded-lg border border-hair p-3">
            <div className="flex items-center justify-between">
              <span className="font-medium">{repair.name}</span>
              {props.badge ? <span className="text-xs">{props.badge}</span> : null}
            </div>
            <p className="text-sm text-ink-muted">{props.detail}</p>
          </li>
        ))}
      </ul>
    </div>
  );
}

function EmptyInvitations(props: {
  mode: string;
  choosing: boolean;
  email: string | null;
  create: ReactNode;
}) {
  if (props.choosing) {
    return (
      <div className="space-y-2">
        <p className="font-medium">No pending invitations</p>
        <p className="text-sm text-ink-muted">
          Recover the invitation email or request access to the workspace you need. If you want to start
          something separate instead, switch to the create path above.
        </p>
        <RequestAccessDialog triggerLabel="Request workspace access" initialEmail={props.email ?? ""} />
      </div>
    );
  }
  return (
    <div className="space-y-2">
      <p className="font-medium">No pending invitations</p>
      <p className="text-sm text-ink-muted">
        {props.mode === "no-workspaces"
          ? "If someone invited you recently, recover the invitation email, request access to the workspace you need, or create a new organization now."
          : "There are no pending workspace invitations right now."}
      </p>
      {props.create}
    </div>
  );
}

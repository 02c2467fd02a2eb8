import {
  ACCEPT_FAILED,
  type AccessInvitation,
  acceptInvitation,
  CreateWorkspaceDialog,
  type RepairNeededOrganization,
  WorkspaceAccessView,
} from "@client/accounts";
import { errorText, statusOf } from "@client/core/request";
import { signOut } from "@client/core/sessionFlow";
import { useState } from "react";

function readInvitation(record: unknown): AccessInvitation | null {
  if (!record || typeof record !== "object") return null;
  const r = record as Record<string, unknown>;
  if (typeof r.token !== "string" || !r.token) return null;
  return {
    token: r.token,
    organizationName: typeof r.organizationName === "string" ? r.organizationName : "",
    inviterName: typeof r.inviterName === "string" ? r.inviterName : "",
    expiresInDays: typeof r.expiresInDays === "number" ? r.expiresInDays : 0,
  };
}

export interface InvitesViewProps {
  /** "pending-invitations" for the "invites" view; "no-workspaces" when the user has none at all. */
  mode: "pending-invitations" | "no-workspaces";
  token: string | null;
  email: string | null;
  invitations: unknown[];
  loaded: boolean;
  repairs?: RepairNeededOrganization[];
  onBack?: () => void;
  onSessionInvalid: () => void;
  onAccepted: (token: string, orgId: string | null) => Promise<void> | void;
}

/**
 * The workspace screen's ways into a workspace: its "invites" view (the pending invitations,
 * one to accept), and what it shows a user who belongs to no workspace at all.
 */
export function InvitesView(props: InvitesViewProps) {
  const [accepting, setAccepting] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const invitations = props.invitations.map(readInvitation).filter((i): i is AccessInvitation => i !== null);

  const accept = async (inviteToken: string) => {
    if (!props.token) return;
    setAccepting(inviteToken);
    setError(null);
    try {
      const accepted = await acceptInvitation(inviteToken);
      await props.onAccepted(accepted.token, accepted.orgId);
    } catch (failure) {
      if (statusOf(failure) === 401) return props.onSessionInvalid();
      setError(errorText(failure, ACCEPT_FAILED));
    } finally {
      setAccepting(null);
    }
  };

  return (
    <div className="h-full overflow-auto">
      <WorkspaceAccessView
        mode={props.mode}
        email={props.email}
        invitations={props.loaded ? invitations : null}
        loadingInvitations={!props.loaded}
        repairs={props.repairs ?? []}
        notice={null}
        acceptingToken={accepting}
        acceptError={error}
        onAccept={(token) => void accept(token)}
        onCreate={() => setCreating(true)}
        onSignOut={() => void signOut()}
        onBack={props.onBack}
      />
      {creating ? (
        <CreateWorkspaceDialog
          open
          onOpenChange={setCreating}
          onCreated={() => window.location.assign("/")}
        />
      ) : null}
    </div>
  );
}

export default InvitesView;

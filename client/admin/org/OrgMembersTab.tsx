import { errorText } from "@client/core/request";
import { Button } from "@client/core/ui/Button";
import { ConfirmDialog } from "@client/core/ui/ConfirmDialog";
import { Input } from "@client/core/ui/Field";
import { Spinner } from "@client/core/ui/Spinner";
import { displayName } from "@client/shared/avatar";
import { Plus, X } from "lucide-react";
import { type FormEvent, type ReactNode, useCallback, useEffect, useRef, useState } from "react";
import { NoticeLine, type OrgNotice } from "./NoticeLine";
import { orgRequest } from "./orgRequest";
import { canInvite, isManager, type MemberControl, roleLabel, rowControls } from "./roles";

export interface Membership {
  id: string;
  first_name: string;
  last_name: string;
  email: string;
  role: string;
}
export interface OrgInvitation {
  id: string;
  invitee_email: string;
  status: string;
  isExpired: boolean;
  remainingDays: number;
}
export interface AccessRequest {
  id: string;
  requester_email: string;
  updated_at: number;
}
interface InviteResult {
  email: string;
  ok: boolean;
  warning?: string;
  error?: string;
}
type Confirmation =
  | { kind: "remove-member"; member: Membership }
  | { kind: "transfer-ownership"; member: Membership }
  | { kind: "revoke-invitation"; invitation: OrgInvitation }
  | { kind: "leave-workspace" };

// The core service lists memberships with snake_case names.
function nameOf(member: Membership): string {
  return displayName(
    { firstName: member.first_name, lastName: member.last_name, email: member.email },
    "address",
  );
}
function initials(member: Membership): string {
  const first = member.first_name?.[0] ?? member.email[0]?.toUpperCase() ?? "";
  return first + (member.last_name?.[0] ?? "");
}
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export interface OrgMembersTabProps {
  orgId: string;
  token: string;
  viewerId: string | null;
  viewerRole: string;
  onMembersUpdated: () => Promise<void> | void;
  onOrganizationsUpdated: () => Promise<void> | void;
  onLeaveOrganization: (orgId: string) => Promise<void>;
  /** Changes when the workspace's member list changed elsewhere: the tab reloads. */
  membersKey?: unknown;
}

export function OrgMembersTab(props: OrgMembersTabProps) {
  const { orgId, token, viewerId, viewerRole } = props;
  const manager = isManager(viewerRole);
  const [members, setMembers] = useState<Membership[]>([]);
  const [invitations, setInvitations] = useState<OrgInvitation[]>([]);
  const [requests, setRequests] = useState<AccessRequest[]>([]);
  const [loadingMembers, setLoadingMembers] = useState(true);
  const [loadingInvitations, setLoadingInvitations] = useState(true);
  const [loadingRequests, setLoadingRequests] = useState(true);
  const [notice, setNotice] = useState<OrgNotice | null>(null);
  const [pendingKey, setPendingKey] = useState<string | null>(null);
  const [confirmation, setConfirmation] = useState<Confirmation | null>(null);
  const [rows, setRows] = useState<string[]>([""]);
  const [rowErrors, setRowErrors] = useState<(string | null)[]>([]);
  const [inviteError, setInviteError] = useState<string | null>(null);
  const [results, setResults] = useState<InviteResult[]>([]);
  const [sending, setSending] = useState(false);
  const propsRef = useRef(props);
  propsRef.current = props;

  const loadMembers = useCallback(async () => {
    setLoadingMembers(true);
    try {
      const answer = await orgRequest<{ members?: Membership[] }>(`/orgs/${orgId}/memberships`, token);
      setMembers(answer.members ?? []);
    } catch (error) {
      setNotice({ message: errorText(error, "Failed to load workspace members."), variant: "destructive" });
    } finally {
      setLoadingMembers(false);
    }
  }, [orgId, token]);
  const loadInvitations = useCallback(async () => {
    if (!manager) return setInvitations([]);
    setLoadingInvitations(true);
    try {
      const answer = await orgRequest<{ invitations?: OrgInvitation[] }>("/invitations", token);
      setInvitations(answer.invitations ?? []);
    } catch {
      setNotice({ message: "Failed to load invitations.", variant: "destructive" });
    } finally {
      setLoadingInvitations(false);
    }
  }, [manager, token]);
  const loadRequests = useCallback(async () => {
    if (!manager) return setRequests([]);
    setLoadingRequests(true);
    try {
      const answer = await orgRequest<{ requests?: AccessRequest[] }>(
        `/orgs/${orgId}/workspace-access-requests`,
        token,
      );
      setRequests(answer.requests ?? []);
    } catch {
      setNotice({ message: "Failed to load workspace access requests.", variant: "destructive" });
    } finally {
      setLoadingRequests(false);
    }
  }, [manager, orgId, token]);

  // biome-ignore lint/correctness/useExhaustiveDependencies: a new key is a reason to reload
  useEffect(() => {
    void loadMembers();
    if (manager) {
      void loadInvitations();
      void loadRequests();
    } else {
      setLoadingInvitations(false);
      setLoadingRequests(false);
    }
  }, [manager, loadMembers, loadInvitations, loadRequests, props.membersKey]);

  const refresh = () =>
    Promise.all([
      loadMembers(),
      ...(manager ? [loadInvitations(), loadRequests()] : []),
      propsRef.current.onMembersUpdated(),
      propsRef.current.onOrganizationsUpdated(),
    ]);

  // One member-administration action at a time.
  const runAction = async (key: string, action: () => Promise<string | null>, fallback: string) => {
    if (pendingKey) return;
    setPendingKey(key);
    try {
      const message = await action();
      if (message) setNotice({ message, variant: "plain" });
    } catch (error) {
      setNotice({ message: errorText(error, fallback), variant: "destructive" });
    } finally {
      setPendingKey(null);
    }
  };

  const changeRole = (member: Membership, role: "admin" | "member") =>
    runAction(
      `role:${member.id}`,
      async () => {
        await orgRequest(`/orgs/${orgId}/memberships/${member.id}/role`, token, "PATCH", { role });
        await refresh();
        return `${nameOf(member)} is now ${role}.`;
      },
      "Workspace update failed.",
    );
  const review = (request: AccessRequest, verdict: "approve" | "deny") =>
    runAction(
      `${verdict}:${request.id}`,
      async () => {
        const answer = await orgRequest<{ message?: string; warning?: string }>(
          `/orgs/${orgId}/workspace-access-requests/${request.id}/${verdict}`,
          token,
          "POST",
        );
        await refresh();
        return [answer.message, answer.warning].filter(Boolean).join(" ") || null;
      },
      "Failed to review workspace access request.",
    );

  const confirm = async () => {
    const c = confirmation;
    if (!c) return;
    if (c.kind === "leave-workspace") {
      if (pendingKey) return;
      setPendingKey("leave");
      try {
        await propsRef.current.onLeaveOrganization(orgId);
      } catch (error) {
        setNotice({ message: errorText(error, "Failed to leave workspace."), variant: "destructive" });
        setPendingKey(null);
        setConfirmation(null);
      }
      return;
    }
    if (c.kind === "remove-member") {
      await runAction(
        `remove:${c.member.id}`,
        async () => {
          await orgRequest(`/orgs/${orgId}/memberships/${c.member.id}`, token, "DELETE");
          await refresh();
          return `${nameOf(c.member)} was removed from the workspace.`;
        },
        "Workspace update failed.",
      );
    } else if (c.kind === "transfer-ownership") {
      await runAction(
        `transfer:${c.member.id}`,
        async () => {
          await orgRequest(`/orgs/${orgId}/transfer-ownership`, token, "POST", { memberId: c.member.id });
          await refresh();
          return `${nameOf(c.member)} is now the workspace owner.`;
        },
        "Workspace update failed.",
      );
    } else {
      await runAction(
        `revoke:${c.invitation.id}`,
        async () => {
          await orgRequest(`/invitations/${c.invitation.id}`, token, "DELETE");
          // A revoked invitation is no longer "Sent" in the results of the send above.
          const revoked = c.invitation.invitee_email.toLowerCase();
          setResults((list) => list.filter((r) => r.email.toLowerCase() !== revoked));
          await loadInvitations();
          return `Invitation for ${c.invitation.invitee_email} was revoked.`;
        },
        "Failed to revoke invitation.",
      );
    }
    setConfirmation(null);
  };

  const typed = () => {
    setResults([]);
    setInviteError(null);
    setNotice(null);
  };
  const sendInvitations = async (event: FormEvent) => {
    event.preventDefault();
    if (sending) return;
    const errors = rows.map((row, i) =>
      EMAIL.test(row.trim()) ? null : `Email ${i + 1}: Please enter a valid email address`,
    );
    setRowErrors(errors);
    if (errors.some(Boolean)) return;
    const emails = rows.map((row) => row.trim().toLowerCase()).filter(Boolean);
    if (emails.length === 0) return setInviteError("Please enter at least one email address");
    setSending(true);
    try {
      const answer = await orgRequest<{
        results?: { email: string; warning?: string }[];
        failed?: { email: string; error?: string }[];
      }>("/invitations/send", token, "POST", { orgId, emails });
      setResults([
        ...(answer.results ?? []).map((r) => ({ email: r.email, ok: true, warning: r.warning || undefined })),
        ...(answer.failed ?? []).map((f) => ({ email: f.email, ok: false, error: f.error })),
      ]);
      setRows([""]);
      setRowErrors([]);
      if (manager) void loadInvitations();
      void propsRef.current.onMembersUpdated();
    } catch (error) {
      setInviteError(errorText(error, "Failed to send invitations."));
    } finally {
      setSending(false);
    }
  };

  const owners = members.filter((m) => m.role === "owner");
  const lastOwner =
    !loadingMembers && viewerRole === "owner" && owners.length === 1 && owners[0]?.id === viewerId;
  const shownInvitations = invitations.filter((i) => i.status === "pending" && !i.isExpired);

  const controlButton = (member: Membership, control: MemberControl): ReactNode => {
    const busy = (key: string) => pendingKey === `${key}:${member.id}`;
    const common = { size: "sm" as const, variant: "outline" as const, disabled: Boolean(pendingKey) };
    switch (control) {
      case "makeAdmin":
        return (
          <Button key={control} {...common} onClick={() => void changeRole(member, "admin")}>
            {busy("role") ? <Spinner size={12} /> : null}Make admin
          </Button>
        );
      case "makeMember":
        return (
          <Button key={control} {...common} onClick={() => void changeRole(member, "member")}>
            {busy("role") ? <Spinner size={12} /> : null}Make member
          </Button>
        );
      case "transfer":
        return (
          <Button
            key={control}
            {...common}
            onClick={() => setConfirmation({ kind: "transfer-ownership", member })}
          >
            Transfer ownership
          </Button>
        );
      case "remove":
        return (
          <Button
            key={control}
            {...common}
            variant="destructive"
            onClick={() => setConfirmation({ kind: "remove-member", member })}
          >
            Remove
          </Button>
        );
    }
  };

  const dialogText = confirmationText(confirmation);

  return (
    <div className="space-y-6">
      {notice ? <NoticeLine notice={notice} /> : null}

      {canInvite(viewerRole) ? (
        <section aria-label="Invite Members" className="space-y-2">
          <h3 className="font-semibold">Invite Members</h3>
          <form className="space-y-2" onSubmit={sendInvitations} noValidate>
            {rows.map((row, i) => (
              // biome-ignore lint/suspicious/noArrayIndexKey: rows have no identity beyond their place
              <div key={i} className="space-y-1">
                <div className="flex gap-2">
                  <Input
                    aria-label={`Email ${i + 1}`}
                    type="email"
                    placeholder="name@example.com"
                    value={row}
                    disabled={sending}
                    onChange={(event) => {
                      const next = [...rows];
                      next[i] = event.target.value;
                      setRows(next);
                      typed();
                    }}
                  />
                  {rows.length > 1 ? (
                    <Button
                      type="button"
                      size="icon"
                      variant="ghost"
                      aria-label={`Remove email ${i + 1}`}
                      disabled={sending}
                      onClick={() => setRows(rows.filter((_, j) => j !== i))}
                    >
                      <X size={14} />
                    </Button>
                  ) : null}
                </div>
                {rowErrors[i] ? <p className="text-xs text-danger">{rowErrors[i]}</p> : null}
              </div>
            ))}
            {inviteError ? <p className="text-sm text-danger">{inviteError}</p> : null}
            <div className="flex gap-2">
              <Button
                type="button"
                variant="outline"
                disabled={sending}
                onClick={() => setRows([...rows, ""])}
              >
                <Plus size={14} />
                Add More
              </Button>
              <Button type="submit" disabled={sending}>
                {sending
                  ? "Sending Invitations..."
                  : rows.length === 1
                    ? "Send Invitation"
                    : `Send ${rows.length} Invitations`}
              </Button>
            </div>
          </form>
          {results.length > 0 ? (
            <ul className="space-y-1" aria-label="Invitation results">
              {results.map((r) => (
                <li key={`${r.email}-${r.ok}`} className="flex items-center gap-2 text-sm">
                  <span className="font-medium">{r.email}</span>
                  <span className="rounded bg-surface-sunken px-1.5 text-xs">
                    {r.ok ? (r.warning ? "Updated" : "Sent") : "Not sent"}
                  </span>
                  <span className="text-ink-muted">
                    {r.ok
                      ? r.warning
                        ? `Invitation sent. ${r.warning}`
                        : "Invitation sent"
                      : r.error || "Invitation failed"}
                  </span>
                </li>
              ))}
            </ul>
          ) : null}
        </section>
      ) : null}

      {manager ? (
        <section aria-label="Workspace Access Requests" className="space-y-2">
          <h3 className="font-semibold">Workspace Access Requests</h3>
          <p className="text-sm text-ink-muted">
            Approve or deny access requests before sending invitations manually.
          </p>
          {loadingRequests ? (
            <Spinner size={16} />
          ) : requests.length === 0 ? (
            <p className="text-sm text-ink-muted">No pending access requests right now.</p>
          ) : (
            <ul className="space-y-2">
              {requests.map((request) => {
                const rowBusy = pendingKey === `approve:${request.id}` || pendingKey === `deny:${request.id}`;
                return (
                  <li key={request.id} className="flex items-center justify-between gap-2">
                    <div>
                      <p className="text-sm font-medium">{request.requester_email}</p>
                      <p className="text-xs text-ink-muted">
                        Last requested{" "}
                        {new Date(request.updated_at * 1000).toLocaleString(undefined, {
                          dateStyle: "medium",
                          timeStyle: "short",
                        })}
                      </p>
                    </div>
                    <div className="flex gap-2">
                      <Button
                        size="sm"
                        disabled={rowBusy || Boolean(pendingKey)}
                        onClick={() => void review(request, "approve")}
                      >
                        {pendingKey === `approve:${request.id}` ? <Spinner size={12} /> : null}Approve
                      </Button>
                      <Button
                        size="sm"
                        variant="outline"
                        disabled={rowBusy || Boolean(pendingKey)}
                        onClick={() => void review(request, "deny")}
                      >
                        {pendingKey === `deny:${request.id}` ? <Spinner size={12} /> : null}Deny
                      </Button>
                    </div>
                  </li>
                );
              })}
            </ul>
          )}
        </section>
      ) : null}

      <section aria-label="Members" className="space-y-2">
        <h3 className="font-semibold">Members</h3>
        {loadingMembers && members.length === 0 ? <Spinner size={16} /> : null}
        <ul className="space-y-2">
          {members.map((member) => {
            const own = member.id === viewerId;
            return (
              <li key={member.id} className="flex flex-wrap items-center gap-3" data-member={member.email}>
                <span className="flex h-8 w-8 items-center justify-center rounded-full bg-surface-sunken text-xs">
                  {initials(member)}
                </span>
                <div className="min-w-40 flex-1">
                  <p className="truncate text-sm font-medium">{nameOf(member)}</p>
                  <p className="truncate text-xs text-ink-muted">{member.email}</p>
                </div>
                <span className="text-xs">{roleLabel(member.role)}</span>
                {rowControls(viewerRole, member.role, own).map((control) => controlButton(member, control))}
              </li>
            );
          })}
        </ul>
      </section>

      {manager ? (
        <section aria-label="Pending Invitations" className="space-y-2">
          <h3 className="font-semibold">Pending Invitations</h3>
          <p className="text-sm text-ink-muted">Revoke invite links that should no longer grant access.</p>
          {loadingInvitations ? (
            <Spinner size={16} />
          ) : shownInvitations.length === 0 ? (
            <p className="text-sm text-ink-muted">No pending invitations right now.</p>
          ) : (
            <ul className="space-y-2">
              {shownInvitations.map((invitation) => (
                <li key={invitation.id} className="flex items-center justify-between gap-2">
                  <div>
                    <p className="text-sm font-medium">{invitation.invitee_email}</p>
                    <p className="text-xs text-ink-muted">
                      Expires in {invitation.remainingDays} {invitation.remainingDays === 1 ? "day" : "days"}
                    </p>
                  </div>
                  <Button
                    size="sm"
                    variant="outline"
                    disabled={Boolean(pendingKey)}
                    onClick={() => setConfirmation({ kind: "revoke-invitation", invitation })}
                  >
                    Revoke
                  </Button>
                </li>
              ))}
            </ul>
          )}
        </section>
      ) : null}

      <section aria-label="Leave Workspace" className="space-y-2">
        <h3 className="font-semibold">Leave Workspace</h3>
        <p className="text-sm text-ink-muted">
          {lastOwner
            ? "You are the last owner of this workspace. Transfer ownership before you can leave."
            : "You can leave this workspace at any time. If you are the last owner, transfer ownership first."}
        </p>
        {lastOwner ? (
          <NoticeLine
            notice={{
              message: "Add or promote another owner first, then transfer ownership before leaving.",
              variant: "plain",
            }}
          />
        ) : null}
        <Button
          variant="destructive"
          disabled={lastOwner || loadingMembers || pendingKey === "leave"}
          onClick={() => setConfirmation({ kind: "leave-workspace" })}
        >
          Leave workspace
        </Button>
      </section>

      {dialogText ? (
        <ConfirmDialog
          open
          onOpenChange={(open) => !open && setConfirmation(null)}
          title={dialogText.title}
          description={dialogText.text}
          confirmLabel={dialogText.button}
          working={Boolean(pendingKey)}
          onConfirm={confirm}
        />
      ) : null}
    </div>
  );
}

function confirmationText(c: Confirmation | null): { title: string; text: string; button: string } | null {
  if (!c) return null;
  switch (c.kind) {
    case "remove-member": {
      const name = nameOf(c.member);
      return {
        title: `Remove ${name}?`,
        text: `${name} will immediately lose access to this workspace.`,
        button: "Remove member",
      };
    }
    case "transfer-ownership": {
      const name = nameOf(c.member);
      return {
        title: `Transfer ownership to ${name}?`,
        text: `${name} will become the workspace owner, and your role will change to admin.`,
        button: "Transfer ownership",
      };
    }
    case "revoke-invitation":
      return {
        title: `Revoke invitation for ${c.invitation.invitee_email}?`,
        text: "This invite link will stop working immediately.",
        button: "Revoke invitation",
      };
    case "leave-workspace":
      return {
        title: "Leave this workspace?",
        text: "You will lose access to this workspace immediately. If it is your current workspace, you will be moved to another active workspace or the recovery screen.",
        button: "Leave workspace",
      };
  }
}

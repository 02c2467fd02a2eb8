import { errorText } from "@client/core/request";
import { Button } from "@client/core/ui/Button";
import { Input, Label } from "@client/core/ui/Field";
import { type FormEvent, useEffect, useState } from "react";
import { NoticeLine, type OrgNotice } from "./NoticeLine";
import { orgRequest } from "./orgRequest";
import { canEditWorkspaceName } from "./roles";

export const WORKSPACE_NAME_LIMIT = 80;

export function normalizeWorkspaceName(name: string): string {
  return name.trim().replace(/\s+/g, " ");
}

export function workspaceNameError(normalized: string): string | null {
  if (!normalized) return "Workspace name is required";
  if (normalized.length > WORKSPACE_NAME_LIMIT) {
    return `Workspace name must be ${WORKSPACE_NAME_LIMIT} characters or fewer`;
  }
  return null;
}

export interface OrgOverviewTabProps {
  orgId: string;
  orgName: string;
  token: string;
  viewerRole: string;
  onOrganizationsUpdated: () => Promise<void> | void;
}

export function OrgOverviewTab({
  orgId,
  orgName,
  token,
  viewerRole,
  onOrganizationsUpdated,
}: OrgOverviewTabProps) {
  const [name, setName] = useState(orgName);
  const [saving, setSaving] = useState(false);
  const [notice, setNotice] = useState<OrgNotice | null>(null);
  const editable = canEditWorkspaceName(viewerRole);

  // Another workspace, or a name changed elsewhere: start over from the stored name.
  // biome-ignore lint/correctness/useExhaustiveDependencies: the id resets the form too
  useEffect(() => {
    setName(orgName);
    setNotice(null);
  }, [orgId, orgName]);

  const normalized = normalizeWorkspaceName(name);
  const changed = normalized !== normalizeWorkspaceName(orgName);
  const error = workspaceNameError(normalized);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!editable || saving) return;
    if (error) return setNotice({ message: error, variant: "destructive" });
    if (!changed) return setNotice({ message: "Workspace name is already up to date.", variant: "plain" });
    setSaving(true);
    try {
      const answer = await orgRequest<{ org?: { name?: string } }>(`/orgs/${orgId}`, token, "PATCH", {
        name: normalized,
      });
      setName(answer.org?.name ?? normalized);
      try {
        await onOrganizationsUpdated();
      } catch (refreshError) {
        console.error("[OrgOverviewTab] Workspace name saved but refresh failed:", refreshError);
      }
      setNotice({ message: "Workspace name updated.", variant: "plain" });
    } catch (failure) {
      setNotice({ message: errorText(failure, "Failed to update workspace name"), variant: "destructive" });
    } finally {
      setSaving(false);
    }
  };

  return (
    <form className="space-y-4" onSubmit={submit}>
      <div>
        <p className="text-xs uppercase text-ink-muted">Organization</p>
        <h3 className="text-lg font-semibold">{orgName}</h3>
      </div>
      <div>
        <p className="text-xs text-ink-muted">Organization ID</p>
        <p className="font-mono text-sm">{orgId}</p>
      </div>
      <div className="space-y-2">
        <div className="flex items-center justify-between">
          <Label htmlFor="workspace-name">Workspace name</Label>
          <span className="text-xs text-ink-muted">
            {normalized.length}/{WORKSPACE_NAME_LIMIT}
          </span>
        </div>
        <Input
          id="workspace-name"
          value={name}
          maxLength={WORKSPACE_NAME_LIMIT + 1}
          readOnly={!editable}
          invalid={Boolean(error && changed)}
          onChange={(event) => {
            setName(event.target.value);
            if (notice?.variant === "destructive") setNotice(null);
          }}
        />
        {error && changed ? <p className="text-xs text-danger">{error}</p> : null}
        <p className="text-xs text-ink-muted">
          {editable
            ? "This name appears in the workspace switcher and sidebar."
            : "Ask a workspace owner or admin to change this name."}
        </p>
      </div>
      {notice ? <NoticeLine notice={notice} /> : null}
      {editable ? (
        <Button type="submit" disabled={!changed || Boolean(error) || saving}>
          {saving ? "Saving" : "Save workspace name"}
        </Button>
      ) : null}
    </form>
  );
}

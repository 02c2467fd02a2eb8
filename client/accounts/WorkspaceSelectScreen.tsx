import { navigateTo } from "@client/core/navigation";
import { switchOrganization } from "@client/core/organizations";
import { errorText, statusOf } from "@client/core/request";
import { clearLocalSession, readSessionToken, storeSessionToken } from "@client/core/session";
import { destinationTarget, postAuthDestination, signOut } from "@client/core/sessionFlow";
import { ErrorAlert, Notice } from "@client/core/ui/Alert";
import { Button } from "@client/core/ui/Button";
import { ProductMark } from "@client/core/ui/ProductMark";
import { Spinner } from "@client/core/ui/Spinner";
import { useNavigate } from "@tanstack/react-router";
import { ChevronRight, LogOut, RefreshCw } from "lucide-react";
import { type ReactElement, useCallback, useEffect, useRef, useState } from "react";
import { CreateWorkspaceDialog } from "./CreateWorkspaceDialog";
import { pendingInvitationCount } from "./invitations";
import {
  LOAD_ORGS_FAILED,
  loadUserOrganizations,
  roleLabel,
  type UserOrganization,
  type UserOrganizations,
  workspaceInitials,
} from "./workspaces";

const OPEN_FAILED = "Quorvel could not open that workspace. Please try again.";

const refused = (error: unknown) => statusOf(error) === 401 || statusOf(error) === 403;

export function WorkspaceSelectScreen(): ReactElement {
  const navigate = useNavigate();
  const [creating, setCreating] = useState(false);
  const [data, setData] = useState<UserOrganizations | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [opening, setOpening] = useState<string | null>(null);
  const loadNumber = useRef(0);

  const endSession = useCallback(() => {
    clearLocalSession();
    void navigate({ to: "/login", replace: true });
  }, [navigate]);

  const load = useCallback(async () => {
    const token = readSessionToken();
    if (!token) {
      endSession();
      return;
    }
    const number = ++loadNumber.current;
    setLoading(true);
    setError(null);
    let leaving = false;
    try {
      const organizations = await loadUserOrganizations(token);
      // Without a workspace, a waiting invitation is the way in: the access screen lists it.
      if (organizations.orgs.length === 0 && (await pendingInvitationCount(token)) > 0) {
        leaving = true;
        if (number === loadNumber.current) void navigate({ to: "/onboarding/no-org", replace: true });
        return;
      }
      if (number === loadNumber.current) setData(organizations);
    } catch (failure) {
      if (number !== loadNumber.current) return;
      if (refused(failure)) endSession();
      else setError(errorText(failure, LOAD_ORGS_FAILED));
    } finally {
      // Leaving for the access screen, it stays "Loading workspaces..." until it goes.
      if (number === loadNumber.current && !leaving) setLoading(false);
    }
  }, [endSession, navigate]);

  useEffect(() => {
    void load();
  }, [load]);

  const open = async (organization: UserOrganization) => {
    if (opening) return;
    const token = readSessionToken();
    if (!token) {
      endSession();
      return;
    }
    setOpening(organization.id);
    setError(null);
    try {
      const switched = await switchOrganization(token, organization.id, OPEN_FAILED);
      storeSessionToken(switched.token, switched.orgId);
      await navigateTo(destinationTarget(await postAuthDestination(switched.orgId)));
    } catch (failure) {
      if (refused(failure)) endSession();
      else setError(errorText(failure, OPEN_FAILED));
    } finally {
      setOpening(null);
    }
  };

  const organizations = data?.orgs ?? [];
  const repairs = data?.repairNeededOrganizations ?? [];

  return (
    <div className="flex h-full w-full flex-col overflow-auto bg-background">
      <header className="flex items-center justify-between border-b border-hair px-6 py-4">
        <div className="flex items-center gap-3">
          <ProductMark size={28} />
          <span className="text-sm font-medium text-ink-muted">Choose where to work</span>
        </div>
        <Button variant="ghost" size="sm" onClick={() => void signOut()}>
          <LogOut aria-hidden size={14} />
          Sign out
        </Button>
      </header>
      <main className="mx-auto w-full max-w-lg flex-1 px-6 py-12">
        <div className="flex items-start justify-between gap-4">
          <div>
            <h1 className="text-2xl">Select a workspace</h1>
            <p className="mt-1 text-sm text-ink-muted">Pick the workspace you want to open.</p>
          </div>
          <Button
            variant="outline"
            size="icon"
            aria-label="Refresh workspaces"
            title="Refresh workspaces"
            disabled={loading}
            onClick={() => void load()}
          >
            <RefreshCw aria-hidden size={16} />
          </Button>
        </div>

        {error ? <ErrorAlert className="mt-6">{error}</ErrorAlert> : null}

        {repairs.length > 0 ? (
          <Notice title="Some workspaces need repair" className="mt-6">
            <div className="flex items-center justify-between gap-3">
              <span>
                {repairs.length === 1
                  ? `${repairs[0].name} is still being prepared.`
                  : `${repairs.length} workspaces are still being prepared.`}
              </span>
              <Button variant="outline" size="sm" onClick={() => void navigate({ to: "/onboarding/no-org" })}>
                View
              </Button>
            </div>
          </Notice>
        ) : null}

        <div className="mt-6">
          {loading && !data ? (
            <p className="flex items-center gap-2 text-sm text-ink-muted">
              <Spinner /> Loading workspaces...
            </p>
          ) : data && organizations.length === 0 ? (
            <div className="rounded-xl border border-dashed border-hair-strong p-8 text-center">
              <p className="font-medium text-ink">No active workspaces yet</p>
              <p className="mt-1 text-sm text-ink-muted">
                Create a new workspace to continue, or ask an admin to invite you.
              </p>
            </div>
          ) : (
            <ul className="space-y-2">
              {organizations.map((organization) => (
                <li key={organization.id}>
                  <button
                    type="button"
                    disabled={opening !== null}
                    onClick={() => void open(organization)}
                    className="flex w-full items-center gap-3 rounded-xl border border-hair bg-card p-3 text-left transition-colors hover:bg-hover disabled:cursor-default cursor-pointer"
                  >
                    <span className="flex h-10 w-10 shrink-0 items-center justify-center rounded-lg bg-secondary text-sm font-semibold text-ink">
                      {workspaceInitials(organization.name)}
                    </span>
                    <span className="min-w-0 flex-1">
                      <span className="block truncate font-medium text-ink">
                        {opening === organization.id ? `Opening ${organization.name}...` : organization.name}
                      </span>
                      <span className="block text-xs text-ink-muted">{roleLabel(organization.role)}</span>
                    </span>
                    {opening === organization.id ? (
                      <Spinner />
                    ) : (
                      <ChevronRight aria-hidden size={16} className="text-ink-muted" />
                    )}
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
        <div className="mt-8 border-t border-hair pt-6">
          <Button variant="outline" className="w-full" onClick={() => setCreating(true)}>
            Create new workspace
          </Button>
        </div>
        <CreateWorkspaceDialog
          open={creating}
          onOpenChange={setCreating}
          onCreated={(created) =>
            void postAuthDestination(created.id).then((destination) =>
              navigateTo(destinationTarget(destination)),
            )
          }
        />
      </main>
    </div>
  );
}

import { navigateTo } from "@client/core/navigation";
import { errorText, isQuorvelApiError, statusOf } from "@client/core/request";
import { coreRequest } from "@client/core/services";
import { readSessionToken, storeSessionToken } from "@client/core/session";
import { destinationTarget, postAuthDestination, signOut } from "@client/core/sessionFlow";
import { ProductMark } from "@client/core/ui/ProductMark";
import { useSearch } from "@tanstack/react-router";
import { useCallback, useEffect, useRef, useState } from "react";
import { CreateWorkspaceDialog } from "./CreateWorkspaceDialog";
import { ACCEPT_FAILED, acceptInvitation } from "./invitations";
import {
  type AccessInvitation,
  type RepairNeededOrganization,
  type RepairNotice,
  WorkspaceAccessView,
} from "./WorkspaceAccessView";

export interface RecoveryState {
  email: string | null;
  repairs: RepairNeededOrganization[];
  invitations: AccessInvitation[];
}

class SessionEnded extends Error {}

/** The three loads of the recovery screen, together; a 401 from any of them ends the session. */
export async function loadRecoveryState(token: string, signal: AbortSignal): Promise<RecoveryState> {
  const inner = new AbortController();
  const abort = () => inner.abort();
  signal.addEventListener("abort", abort);
  const get = async (path: string): Promise<Record<string, unknown> | null> => {
    let body: unknown;
    try {
      body = await coreRequest.json(path, { token, cache: "no-store", signal: inner.signal });
    } catch (error) {
      if (statusOf(error) === 401) {
        inner.abort();
        throw new SessionEnded();
      }
      if (!isQuorvelApiError(error) && !inner.signal.aborted)
        console.error("[NoOrganizationPage] Failed to load recovery state:", error);
      return null;
    }
    return body && typeof body === "object" ? (body as Record<string, unknown>) : null;
  };
  try {
    const [me, orgs, pending] = await Promise.all([
      get("/auth/me"),
      get("/user/orgs"),
      get("/invitations/pending"),
    ]);
    const user = me?.user as { email?: unknown } | undefined;
    return {
      email: typeof user?.email === "string" ? user.email : null,
      repairs: Array.isArray(orgs?.repairNeededOrganizations)
        ? (orgs.repairNeededOrganizations as RepairNeededOrganization[])
        : [],
      invitations: Array.isArray(pending?.invitations) ? (pending.invitations as AccessInvitation[]) : [],
    };
  } finally {
    signal.removeEventListener("abort", abort);
  }
}

export function repairNotice(source: string | undefined, name: string | undefined): RepairNotice | null {
  if (source === "signup") {
    return {
      title: "Workspace created, setup still running",
      text: `${name || "Your workspace"} was created successfully, but setup hit a temporary issue. Sign in stays active, and this screen will show the workspace again once repair finishes.`,
    };
  }
  if (source === "create-org") {
    return {
      title: "Organization created, setup still running",
      text: `${name || "Your organization"} was created successfully, but setup hit a temporary issue. It will appear here again once repair finishes.`,
    };
  }
  return null;
}

async function routeAfter(orgId: string | null) {
  await navigateTo(
    destinationTarget((await postAuthDestination(orgId)) === "billing" ? "billing" : "workspace"),
  );
}

/** "/onboarding/no-org": a session without a workspace, and the ways into one. */
export function NoOrganizationPage() {
  const search = useSearch({ strict: false }) as { repairSource?: string; repairWorkspaceName?: string };
  const [state, setState] = useState<RecoveryState | null>(null);
  const [loading, setLoading] = useState(true);
  const [creating, setCreating] = useState(false);
  const [accepting, setAccepting] = useState<string | null>(null);
  const [acceptError, setAcceptError] = useState<string | null>(null);
  const current = useRef<AbortController | null>(null);

  const load = useCallback(async () => {
    const token = readSessionToken();
    if (!token) return void signOut();
    current.current?.abort();
    const controller = new AbortController();
    current.current = controller;
    setLoading(true);
    try {
      const next = await loadRecoveryState(token, controller.signal);
      if (!controller.signal.aborted) setState(next);
    } catch (error) {
      if (error instanceof SessionEnded) {
        controller.abort();
        await signOut();
      }
    } finally {
      if (current.current === controller) setLoading(false);
    }
  }, []);

  useEffect(() => {
    void load();
    const onFocus = () => void load();
    const onVisible = () => {
      if (document.visibilityState === "visible") void load();
    };
    window.addEventListener("focus", onFocus);
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("visibilitychange", onVisible);
      current.current?.abort();
    };
  }, [load]);

  const accept = async (inviteToken: string) => {
    if (!readSessionToken()) return void signOut();
    setAccepting(inviteToken);
    setAcceptError(null);
    try {
      const accepted = await acceptInvitation(inviteToken);
      storeSessionToken(accepted.token, accepted.orgId);
      await routeAfter(accepted.orgId);
    } catch (failure) {
      if (statusOf(failure) === 401) return void (await signOut());
      setAcceptError(errorText(failure, ACCEPT_FAILED));
    } finally {
      setAccepting(null);
    }
  };

  return (
    <div className="flex h-full w-full flex-col overflow-auto bg-background">
      <header className="flex items-center border-b border-hair px-6 py-3">
        <ProductMark size={28} />
      </header>
      <WorkspaceAccessView
        mode="no-workspaces"
        email={state?.email ?? null}
        invitations={state?.invitations ?? null}
        loadingInvitations={loading}
        repairs={state?.repairs ?? []}
        notice={repairNotice(search.repairSource, search.repairWorkspaceName)}
        acceptingToken={accepting}
        acceptError={acceptError}
        onAccept={(token) => void accept(token)}
        onCreate={() => setCreating(true)}
        onSignOut={() => void signOut()}
        onRefresh={() => void load()}
      />
      <CreateWorkspaceDialog
        open={creating}
        onOpenChange={(open) => {
          setCreating(open);
          if (!open) void load();
        }}
        onCreated={(created) => {
          if (!readSessionToken()) return void signOut();
          void routeAfter(created.id);
        }}
      />
    </div>
  );
}

/** The route's name for the page. */
export const NoOrganizationScreen = NoOrganizationPage;

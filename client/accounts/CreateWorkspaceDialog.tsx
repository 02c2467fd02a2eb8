import { errorField, errorText, isQuorvelApiError, statusOf } from "@client/core/request";
import { readSessionToken, storeSessionToken, tokenOrgId } from "@client/core/session";
import { postAuthDestination } from "@client/core/sessionFlow";
import { ErrorAlert, Notice } from "@client/core/ui/Alert";
import { Button } from "@client/core/ui/Button";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "@client/core/ui/Dialog";
import { useNavigate } from "@tanstack/react-router";
import { useState } from "react";
import { clientRootUrl, leaveForCheckout, paymentVerificationUrl } from "./billing";
import { InviteTeammatesStep } from "./InviteTeammatesStep";
import { CompactPlanCard, PAYMENT_LINE } from "./PlanCards";
import { createOrganization, sendInvitations } from "./signup";
import { useBilling } from "./useBilling";
import { WorkspaceStep, type WorkspaceValues } from "./WorkspaceStep";

type Step = "organization" | "plan" | "invite" | "repair";

const TITLES: Record<Step, string> = {
  organization: "Create Organization",
  plan: "Select Plan",
  invite: "Invite Teammates",
  repair: "Workspace Setup Still Running",
};

const EXPIRED_BEFORE = "Your session expired. Sign in again and then retry workspace creation.";
const EXPIRED_DURING = "Your session expired. Sign in again and then retry this action.";

export interface CreatedWorkspace {
  id: string;
  name: string;
}

export interface CreateWorkspaceDialogProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  /** The workspace was created and set up (finished or skipped the invite step). */
  onCreated?(workspace: CreatedWorkspace): void;
}

function PlanStep({
  busy,
  dialogError,
  onFree,
  onPaid,
  onBack,
}: {
  busy: boolean;
  dialogError: string | null;
  onFree(planId: string, billing: ReturnType<typeof useBilling>): void;
  onPaid(planId: string, billing: ReturnType<typeof useBilling>): void;
  onBack(): void;
}) {
  const billing = useBilling();
  const [selected, setSelected] = useState<string | null>(null);
  const shownError = dialogError ?? billing.checkoutError ?? billing.error;
  return (
    <div className="mt-4 space-y-3">
      <h3 className="font-medium text-ink">Choose your plan</h3>
      <p className="text-sm text-ink-muted">
        Select a plan that fits your team's needs. You can upgrade anytime.
      </p>
      {billing.loading ? <p className="text-sm text-ink-muted">Loading plans...</p> : null}
      {shownError ? <ErrorAlert>{shownError}</ErrorAlert> : null}
      <div className="max-h-80 space-y-2 overflow-auto">
        {billing.plans.map((plan) => (
          <CompactPlanCard
            key={plan.id}
            plan={plan}
            selected={selected === plan.id}
            disabled={busy || billing.checkingOut}
            onChoose={() => {
              setSelected(plan.id);
              if (plan.isFree) onFree(plan.id, billing);
              else onPaid(plan.id, billing);
            }}
          />
        ))}
      </div>
      <p className="text-xs text-ink-subtle">{PAYMENT_LINE}</p>
      <Button variant="outline" onClick={onBack} disabled={busy || billing.checkingOut}>
        Back
      </Button>
    </div>
  );
}

/** Creates a further workspace for a signed-in user: organization, plan, first invitations. */
export function CreateWorkspaceDialog({ open, onOpenChange, onCreated }: CreateWorkspaceDialogProps) {
  const navigate = useNavigate();
  const [step, setStep] = useState<Step>("organization");
  const [values, setValues] = useState<WorkspaceValues>({ orgName: "", teamSize: "" });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [expired, setExpired] = useState<string | null>(null);
  const [created, setCreated] = useState<{ orgId: string; orgName: string; token: string } | null>(null);
  const [repairName, setRepairName] = useState<string | undefined>();

  function reset() {
    setStep("organization");
    setValues({ orgName: "", teamSize: "" });
    setError(null);
    setExpired(null);
    setCreated(null);
  }

  function close() {
    onOpenChange(false);
    reset();
  }

  async function create() {
    const token = readSessionToken();
    if (!token) {
      setExpired(EXPIRED_BEFORE);
      return;
    }
    setBusy(true);
    setError(null);
    try {
      const answer = await createOrganization(token, values.orgName, values.teamSize);
      if (!answer.orgId || answer.needsWorkspaceRepair) {
        setRepairName(answer.orgName ?? values.orgName.trim());
        setStep("repair");
        return;
      }
      if (!answer.token) {
        setError("Organization was created, but the workspace session could not be prepared");
        return;
      }
      // From here on the dialog acts with the new workspace's token.
      storeSessionToken(answer.token, answer.orgId);
      setCreated({
        orgId: answer.orgId,
        orgName: answer.orgName ?? values.orgName.trim(),
        token: answer.token,
      });
      setStep("plan");
    } catch (failure) {
      if (statusOf(failure) === 401) setExpired(EXPIRED_DURING);
      else setError(errorText(failure, "Failed to create organization"));
    } finally {
      setBusy(false);
    }
  }

  async function chooseFree(_planId: string, billing: ReturnType<typeof useBilling>) {
    setBusy(true);
    setError(null);
    try {
      await billing.startCheckout("hacker", clientRootUrl());
      setStep("invite");
    } catch (failure) {
      // Activation that fails is said so, rather than moving on with a workspace that has no plan.
      setError(serviceError(failure) ?? "Failed to activate free plan");
    } finally {
      setBusy(false);
    }
  }

  async function choosePaid(planId: string, billing: ReturnType<typeof useBilling>) {
    setBusy(true);
    setError(null);
    try {
      const answer = await billing.startCheckout(planId, paymentVerificationUrl());
      onOpenChange(false);
      leaveForCheckout(answer, planId);
    } catch (failure) {
      setError(serviceError(failure) ?? "Failed to start checkout");
      setBusy(false);
    }
  }

  function finishInvites() {
    if (created) onCreated?.({ id: created.orgId, name: created.orgName });
    close();
  }

  async function continueAfterRepair() {
    close();
    const destination = await postAuthDestination(readTokenOrg());
    if (destination === "billing") await navigate({ to: "/select-plan", search: {} as never, replace: true });
    else if (destination === "no-org")
      await navigate({
        to: "/onboarding/no-org",
        search: { repairSource: "create-org", repairWorkspaceName: repairName } as never,
        replace: true,
      });
    else await navigate({ to: "/", search: {} as never, replace: true });
  }

  return (
    <Dialog open={open} onOpenChange={(next) => (busy ? undefined : next ? onOpenChange(true) : close())}>
      <DialogContent
        hideClose={busy}
        className="max-w-lg"
        onEscapeKeyDown={(event) => busy && event.preventDefault()}
        onPointerDownOutside={(event) => busy && event.preventDefault()}
      >
        <DialogTitle>{TITLES[step]}</DialogTitle>
        <DialogDescription className="sr-only">{TITLES[step]}</DialogDescription>
        {expired ? (
          <div className="mt-4 space-y-3">
            <ErrorAlert>{expired}</ErrorAlert>
            <Notice title="Session expired">
              Your session expired while creating this workspace. Close this dialog, sign in again, and retry.
            </Notice>
            <Button variant="outline" onClick={close}>
              Close
            </Button>
          </div>
        ) : step === "organization" ? (
          <div className="mt-4">
            <WorkspaceStep
              values={values}
              onChange={setValues}
              onSubmit={() => void create()}
              onBack={close}
              busy={busy}
              error={error}
              allowJoin={false}
              heading={{
                title: "Create your workspace",
                subtitle: "Set up your organization to start collaborating",
              }}
            />
          </div>
        ) : step === "plan" ? (
          <PlanStep
            busy={busy}
            dialogError={error}
            onFree={(id, billing) => void chooseFree(id, billing)}
            onPaid={(id, billing) => void choosePaid(id, billing)}
            onBack={() => {
              setError(null);
              setStep("organization");
            }}
          />
        ) : step === "invite" && created ? (
          <div className="mt-4">
            <InviteTeammatesStep
              send={async (emails) => {
                try {
                  return await sendInvitations(created.token, created.orgId, emails);
                } catch (failure) {
                  if (statusOf(failure) === 401) setExpired(EXPIRED_DURING);
                  throw failure;
                }
              }}
              onFinish={finishInvites}
            />
          </div>
        ) : step === "repair" ? (
          <div className="mt-4 space-y-3">
            <h3 className="font-medium text-ink">Workspace created, setup is still finishing</h3>
            <p className="text-sm text-ink-muted">
              {repairName
                ? `${repairName} was created successfully, but setup hit a temporary issue.`
                : "Your workspace was created successfully, but setup hit a temporary issue."}
            </p>
            <p className="text-sm text-ink-muted">
              Your session is still valid. We will route you to the recovery view so you can keep working
              while this workspace finishes repairing.
            </p>
            <div className="flex justify-end gap-2">
              <Button variant="outline" onClick={close}>
                Close
              </Button>
              <Button onClick={() => void continueAfterRepair()}>Continue</Button>
            </div>
          </div>
        ) : null}
      </DialogContent>
    </Dialog>
  );
}

/** The service's own words for a failure, when it gave any. */
function serviceError(failure: unknown): string | undefined {
  if (isQuorvelApiError(failure)) return errorField(failure.payload);
  return failure instanceof Error && failure.message === "Authentication required"
    ? failure.message
    : undefined;
}

function readTokenOrg(): string | undefined {
  const token = readSessionToken();
  return token ? tokenOrgId(token) : undefined;
}

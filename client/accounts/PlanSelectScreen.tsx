import { type AccessState, checkAccess } from "@client/core/access";
import { errorText } from "@client/core/request";
import { ErrorAlert } from "@client/core/ui/Alert";
import { Button } from "@client/core/ui/Button";
import { ProductMark } from "@client/core/ui/ProductMark";
import { Spinner } from "@client/core/ui/Spinner";
import { useEffect, useState } from "react";
import { clientRootUrl, leaveForCheckout, paymentVerificationUrl, windowNavigation } from "./billing";
import { FullPlanCard, PAYMENT_LINE } from "./PlanCards";
import { useBilling } from "./useBilling";

const reload = () => window.location.reload();

function StateCard({ title, lines, action }: { title: string; lines: string[]; action?: React.ReactNode }) {
  return (
    <div className="mx-auto mt-24 max-w-md rounded-2xl border border-hair bg-card p-8 text-center">
      <div className="mb-4 flex justify-center">
        <ProductMark size={36} />
      </div>
      <h1 className="text-xl">{title}</h1>
      {lines.map((line) => (
        <p key={line} className="mt-2 text-sm text-ink-muted">
          {line}
        </p>
      ))}
      {action ? <div className="mt-6">{action}</div> : null}
    </div>
  );
}

function PlanList() {
  const billing = useBilling();
  const [selected, setSelected] = useState<string | null>(null);

  async function choose(planId: string) {
    setSelected(planId);
    try {
      const answer = await billing.startCheckout(planId, paymentVerificationUrl());
      if (answer.isFree) {
        windowNavigation.assign(clientRootUrl());
        return;
      }
      leaveForCheckout(answer, planId);
    } catch (failure) {
      billing.setCheckoutError(errorText(failure, "Failed to start checkout"));
    }
  }

  return (
    <div className="mx-auto w-full max-w-5xl px-6 py-12">
      <div className="text-center">
        <h1 className="text-3xl">Choose your plan</h1>
        <p className="mx-auto mt-2 max-w-xl text-sm text-ink-muted">
          Start free and scale as your team grows. All plans include core features. You can upgrade or
          downgrade anytime.
        </p>
      </div>
      {billing.loading ? (
        <div className="mt-12 flex justify-center">
          <Spinner size={24} />
        </div>
      ) : billing.error ? (
        <div className="mx-auto mt-8 max-w-md space-y-4 text-center">
          <ErrorAlert>{billing.error}</ErrorAlert>
          <Button onClick={reload}>Try Again</Button>
        </div>
      ) : (
        <>
          {billing.checkoutError ? <ErrorAlert className="mt-8">{billing.checkoutError}</ErrorAlert> : null}
          <div className="mt-10 grid gap-6 md:grid-cols-3">
            {billing.plans.map((plan) => (
              <FullPlanCard
                key={plan.id}
                plan={plan}
                selected={selected === plan.id}
                processing={billing.checkingOut && selected === plan.id}
                disabled={billing.checkingOut}
                onChoose={() => void choose(plan.id)}
              />
            ))}
          </div>
          <p className="mt-8 text-center text-sm text-ink-muted">{PAYMENT_LINE}</p>
          <p className="mt-1 text-center text-xs text-ink-subtle">All prices in USD. Billed monthly.</p>
        </>
      )}
    </div>
  );
}

/** "/select-plan": asks the access check again, then offers the plans to whoever may choose. */
export function PlanSelectScreen() {
  const [access, setAccess] = useState<AccessState | null>(null);
  useEffect(() => {
    let live = true;
    void checkAccess({ forceRefresh: true }).then((state) => {
      if (live) setAccess(state);
    });
    return () => {
      live = false;
    };
  }, []);

  let content: React.ReactNode;
  if (!access) {
    content = (
      <StateCard
        title="Preparing workspace billing"
        lines={["Checking whether this workspace still needs a plan before it can be used."]}
        action={<Spinner size={20} />}
      />
    );
  } else if (access.requiresPlanSelection && !access.allowed) {
    content = (
      <StateCard
        title="Workspace setup is still incomplete"
        lines={[
          "An organization owner or admin needs to choose a plan before this workspace can be opened.",
          "Once they finish setup, reload this page and you will be let into the workspace automatically.",
        ]}
        action={<Button onClick={reload}>Refresh</Button>}
      />
    );
  } else if (access.unavailable) {
    content = (
      <StateCard
        title="Billing status is temporarily unavailable"
        lines={[
          "Quorvel could not confirm this workspace's billing state right now. This usually clears up if you retry in a few seconds.",
        ]}
        action={<Button onClick={reload}>Try Again</Button>}
      />
    );
  } else {
    content = <PlanList />;
  }
  return <div className="h-full w-full overflow-auto bg-background">{content}</div>;
}

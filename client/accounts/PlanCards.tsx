import { Button } from "@client/core/ui/Button";
import { cn } from "@client/core/ui/cn";
import { Check } from "lucide-react";
import { type BillingPlan, discountPercent, priceLabel } from "./billing";

function Discount({ plan }: { plan: BillingPlan }) {
  const percent = discountPercent(plan);
  if (percent === null) return null;
  return (
    <span className="rounded-full bg-success/15 px-2 py-0.5 text-xs font-semibold text-success">
      {percent}% OFF
    </span>
  );
}

export interface FullPlanCardProps {
  plan: BillingPlan;
  selected: boolean;
  processing: boolean;
  disabled: boolean;
  onChoose(): void;
}

/** The plan screen's card. */
export function FullPlanCard({ plan, selected, processing, disabled, onChoose }: FullPlanCardProps) {
  const discounted = discountPercent(plan) !== null && plan.originalPrice !== undefined;
  const label = processing
    ? "Processing..."
    : selected
      ? "Selected"
      : plan.isFree
        ? "Get Started Free"
        : "Get Started";
  return (
    <article
      data-plan={plan.id}
      className={cn(
        "relative flex flex-col rounded-2xl border bg-card p-6",
        plan.isPopular ? "border-primary shadow-pop" : "border-hair",
      )}
    >
      {plan.isPopular ? (
        <span className="absolute -top-3 left-6 rounded-full bg-primary px-3 py-0.5 text-xs font-semibold text-primary-foreground">
          Most Popular
        </span>
      ) : null}
      <div className="flex items-center gap-2">
        <h2 className="text-lg font-semibold text-ink">{plan.name}</h2>
        <Discount plan={plan} />
      </div>
      <p className="mt-1 text-sm text-ink-muted">{plan.description}</p>
      <div className="mt-4 flex items-baseline gap-2">
        <span className="text-3xl font-semibold text-ink">{priceLabel(plan, plan.price)}</span>
        {discounted ? (
          <s className="text-sm text-ink-subtle">{priceLabel(plan, plan.originalPrice ?? 0)}</s>
        ) : null}
      </div>
      <dl className="mt-4 space-y-1 text-sm">
        <div className="flex justify-between">
          <dt className="text-ink-muted">Team members</dt>
          <dd className="text-ink">Up to {plan.memberLimit}</dd>
        </div>
        <div className="flex justify-between">
          <dt className="text-ink-muted">Storage</dt>
          <dd className="text-ink">{plan.storageLimit}</dd>
        </div>
        <div className="flex justify-between">
          <dt className="text-ink-muted">Message history</dt>
          <dd className="text-ink">{plan.historyLimit}</dd>
        </div>
      </dl>
      <ul className="mt-4 flex-1 space-y-2 text-sm">
        {plan.features.map((feature) => (
          <li key={feature} className="flex items-start gap-2 text-ink">
            <Check aria-hidden size={16} className="mt-0.5 shrink-0 text-success" />
            {feature}
          </li>
        ))}
      </ul>
      <Button
        className="mt-6 w-full"
        variant={plan.isPopular ? "primary" : "outline"}
        disabled={disabled}
        onClick={onChoose}
      >
        {label}
      </Button>
    </article>
  );
}

export interface CompactPlanCardProps {
  plan: BillingPlan;
  selected: boolean;
  disabled: boolean;
  onChoose(): void;
}

/** The workspace dialog's card. */
export function CompactPlanCard({ plan, selected, disabled, onChoose }: CompactPlanCardProps) {
  return (
    <button
      type="button"
      data-plan={plan.id}
      disabled={disabled}
      onClick={onChoose}
      className={cn(
        "w-full rounded-xl border p-3 text-left transition-colors hover:bg-hover disabled:cursor-default disabled:opacity-60 cursor-pointer",
        selected ? "border-primary" : "border-hair",
      )}
    >
      <div className="flex items-center justify-between gap-2">
        <span className="flex items-center gap-2 font-medium text-ink">
          {plan.name}
          {selected ? <Check aria-label="Selected" size={14} className="text-success" /> : null}
          {plan.isPopular ? (
            <span className="rounded-full bg-primary px-2 py-0.5 text-[10px] font-semibold text-primary-foreground">
              Popular
            </span>
          ) : null}
        </span>
        <span className="text-sm font-semibold text-ink">{priceLabel(plan, plan.price)}</span>
      </div>
      <p className="mt-1 text-xs text-ink-muted">{plan.description}</p>
      <p className="mt-1 text-xs text-ink-subtle">
        {plan.memberLimit} members • {plan.storageLimit} storage • {plan.historyLimit} history
      </p>
    </button>
  );
}

export const PAYMENT_LINE = "Secure payment powered by Dodo Payments. Cancel anytime.";

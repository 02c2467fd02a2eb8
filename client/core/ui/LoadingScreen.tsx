import { Check } from "lucide-react";
import { useEffect, useState } from "react";
import { cn } from "./cn";
import { usePrefersReducedMotion } from "./hooks";
import { ProductMark } from "./ProductMark";
import { Spinner } from "./Spinner";

export const LOADING_STEP_MS = 1100;

const steps = [
  { title: "Checking workspace access", detail: "Verifying your membership and workspace state." },
  { title: "Setting up your account", detail: "Loading your profile, organizations, and session details." },
  { title: "Finalising things", detail: "Connecting live updates and routing you into the app." },
] as const;

/** Shown while a guard works. The steps advance on a timer; they do not follow real progress. */
export function LoadingScreen() {
  const [active, setActive] = useState(0);
  const reducedMotion = usePrefersReducedMotion();

  useEffect(() => {
    if (active >= steps.length - 1) return;
    const timer = setTimeout(
      () => setActive((index) => Math.min(index + 1, steps.length - 1)),
      LOADING_STEP_MS,
    );
    return () => clearTimeout(timer);
  }, [active]);

  return (
    <div className="flex h-full w-full items-center justify-center bg-background p-6">
      <section
        aria-busy="true"
        aria-labelledby="loading-title"
        className="w-full max-w-md rounded-2xl border border-hair bg-card p-8 shadow-lg"
      >
        <div className="flex items-center gap-3">
          <ProductMark size={40} />
          <div>
            <h1 id="loading-title" className="text-lg">
              Getting Quorvel ready
            </h1>
            <p className="text-sm text-ink-muted">
              Syncing the essentials so you land in the right workspace.
            </p>
          </div>
        </div>
        <div className="mt-6 flex items-center gap-3">
          <div
            className="h-1.5 flex-1 overflow-hidden rounded-full bg-surface-sunken"
            role="progressbar"
            aria-valuemin={1}
            aria-valuemax={steps.length}
            aria-valuenow={active + 1}
          >
            <div
              data-testid="loading-progress"
              className={cn(
                "h-full rounded-full bg-primary",
                !reducedMotion && "transition-[width] duration-500",
              )}
              style={{ width: `${((active + 1) / steps.length) * 100}%` }}
            />
          </div>
          <span className="text-xs tabular-nums text-ink-subtle">
            {active + 1}/{steps.length}
          </span>
        </div>
        <ol className="mt-6 space-y-4">
          {steps.map((step, index) => {
            const state = index < active ? "done" : index === active ? "active" : "later";
            return (
              <li key={step.title} data-state={state} className="flex items-start gap-3">
                <span
                  className={cn(
                    "flex h-6 w-6 shrink-0 items-center justify-center rounded-full border text-xs font-medium",
                    state === "done" && "border-transparent bg-primary text-primary-foreground",
                    state === "active" && "border-ink text-ink",
                    state === "later" && "border-hair-strong text-ink-subtle",
                  )}
                >
                  {state === "done" ? (
                    <Check aria-label="Done" size={14} strokeWidth={2.5} />
                  ) : state === "active" ? (
                    <Spinner size={14} still={reducedMotion} />
                  ) : (
                    index + 1
                  )}
                </span>
                <div className={cn(state === "later" && "opacity-60")}>
                  <div className="text-sm font-medium text-ink">{step.title}</div>
                  <div className="text-xs text-ink-muted">{step.detail}</div>
                </div>
              </li>
            );
          })}
        </ol>
      </section>
    </div>
  );
}

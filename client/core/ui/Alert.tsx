import { AlertCircle, Info } from "lucide-react";
import type { ReactNode } from "react";
import { cn } from "./cn";

export function ErrorAlert({ children, className }: { children: ReactNode; className?: string }) {
  return (
    <div
      role="alert"
      className={cn(
        "flex items-start gap-2 rounded-md border border-danger/30 bg-danger-soft px-3 py-2 text-sm text-danger",
        className,
      )}
    >
      <AlertCircle aria-hidden size={16} className="mt-0.5 shrink-0" />
      <div className="min-w-0 flex-1">{children}</div>
    </div>
  );
}

export function Notice({
  title,
  children,
  className,
}: {
  title: ReactNode;
  children?: ReactNode;
  className?: string;
}) {
  return (
    <div
      role="status"
      className={cn(
        "flex items-start gap-3 rounded-lg border border-hair bg-surface-sunken px-4 py-3",
        className,
      )}
    >
      <Info aria-hidden size={18} className="mt-0.5 shrink-0 text-signal" />
      <div className="min-w-0 flex-1 text-sm">
        <div className="font-semibold text-ink">{title}</div>
        {children ? <div className="mt-0.5 text-ink-muted">{children}</div> : null}
      </div>
    </div>
  );
}

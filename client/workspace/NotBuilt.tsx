import { Button } from "@client/core/ui/Button";
import type { ReactElement, ReactNode } from "react";

/** A message in the middle of the main area, with optional buttons below it. */
export function CenteredPanel({
  title,
  detail,
  children,
}: {
  title: string;
  detail: string;
  children?: ReactNode;
}): ReactElement {
  return (
    <div className="flex flex-1 items-center justify-center p-6">
      <section className="max-w-md text-center">
        <h2 className="text-xl">{title}</h2>
        <p className="mt-2 text-sm text-ink-muted">{detail}</p>
        {children && <div className="mt-5 flex justify-center gap-2">{children}</div>}
      </section>
    </div>
  );
}

/** An honest stand-in for a view whose feature is not built yet. */
export function NotBuiltView({
  title,
  detail,
  action,
}: {
  title: string;
  detail: string;
  action?: { label: string; onClick(): void };
}): ReactElement {
  return (
    <CenteredPanel title={title} detail={detail}>
      {action && (
        <Button variant="outline" onClick={action.onClick}>
          {action.label}
        </Button>
      )}
    </CenteredPanel>
  );
}

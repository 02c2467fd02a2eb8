import { Button } from "@client/core/ui/Button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogTitle } from "@client/core/ui/Dialog";
import type { ReactElement } from "react";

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
    <div className="flex flex-1 items-center justify-center p-6">
      <section className="max-w-md text-center">
        <h2 className="text-xl">{title}</h2>
        <p className="mt-2 text-sm text-ink-muted">{detail}</p>
        {action && (
          <Button variant="outline" className="mt-5" onClick={action.onClick}>
            {action.label}
          </Button>
        )}
      </section>
    </div>
  );
}

/** The place of a dialog whose feature is not built yet. */
export function NotBuiltDialog({
  open,
  onClose,
  title,
}: {
  open: boolean;
  onClose(): void;
  title: string;
}): ReactElement {
  return (
    <Dialog open={open} onOpenChange={(next) => !next && onClose()}>
      <DialogContent>
        <DialogTitle>{title}</DialogTitle>
        <DialogDescription>This is not built yet.</DialogDescription>
        <DialogFooter>
          <Button variant="outline" onClick={onClose}>
            Close
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

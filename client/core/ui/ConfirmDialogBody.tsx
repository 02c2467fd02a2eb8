// The confirmation dialog itself, loaded when a confirmation first opens (see ConfirmDialog).
import { useState } from "react";
import { ErrorAlert } from "./Alert";
import { Button } from "./Button";
import type { ConfirmDialogProps } from "./ConfirmDialog";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogTitle } from "./Dialog";

export default function ConfirmDialogBody({
  open,
  onOpenChange,
  title,
  description,
  error,
  confirmLabel,
  cancelLabel = "Cancel",
  showCancel = true,
  onConfirm,
  onCancel,
  working = false,
}: ConfirmDialogProps) {
  const [running, setRunning] = useState(false);
  const busy = working || running;

  const confirm = async () => {
    if (busy) return;
    const result = onConfirm();
    if (!(result instanceof Promise)) return;
    setRunning(true);
    try {
      await result;
    } catch {
      // The caller shows its own error through `error`.
    } finally {
      setRunning(false);
    }
  };

  const changeOpen = (next: boolean) => {
    if (busy) return;
    if (!next && onCancel) onCancel();
    else onOpenChange(next);
  };

  return (
    <Dialog open={open} onOpenChange={changeOpen}>
      <DialogContent
        hideClose={busy || !showCancel}
        onEscapeKeyDown={(event) => busy && event.preventDefault()}
        onPointerDownOutside={(event) => busy && event.preventDefault()}
        onInteractOutside={(event) => busy && event.preventDefault()}
      >
        <DialogTitle>{title}</DialogTitle>
        <DialogDescription>{description}</DialogDescription>
        {error ? <ErrorAlert className="mt-4">{error}</ErrorAlert> : null}
        <DialogFooter>
          {showCancel ? (
            <Button variant="outline" disabled={busy} onClick={() => changeOpen(false)}>
              {cancelLabel}
            </Button>
          ) : null}
          <Button disabled={busy} onClick={confirm}>
            {busy ? "Working..." : confirmLabel}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

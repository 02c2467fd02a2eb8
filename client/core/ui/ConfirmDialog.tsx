// A confirmation asked in a dialog. Timeline rows hold one each, closed; the dialog's script
// arrives when one first opens, so the rows on the first screen do not wait for it.
import { lazy, type ReactNode, Suspense, useState } from "react";

export interface ConfirmDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: string;
  description: ReactNode;
  error?: string | null;
  confirmLabel: string;
  cancelLabel?: string;
  /** Prompts that only inform have no cancel button. */
  showCancel?: boolean;
  /** When it returns a promise the dialog stays busy until it settles. */
  onConfirm: () => unknown;
  onCancel?: () => void;
  /** Busy because of work the caller runs itself. */
  working?: boolean;
}

const Body = lazy(() => import("./ConfirmDialogBody"));

export function ConfirmDialog(props: ConfirmDialogProps) {
  // Once shown it stays mounted, so that closing plays out as before.
  const [shown, setShown] = useState(props.open);
  if (props.open && !shown) setShown(true);
  if (!shown) return null;
  return (
    <Suspense fallback={null}>
      <Body {...props} />
    </Suspense>
  );
}

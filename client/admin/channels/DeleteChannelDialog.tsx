import { Button } from "@client/core/ui/Button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogTitle } from "@client/core/ui/Dialog";

export interface DeleteChannelDialogProps {
  open: boolean;
  channelName: string;
  deleting: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}

/** The last question before a channel and its messages are gone; it cannot be dismissed mid-delete. */
export function DeleteChannelDialog({
  open,
  channelName,
  deleting,
  onCancel,
  onConfirm,
}: DeleteChannelDialogProps) {
  const keepOpen = (event: Event) => deleting && event.preventDefault();
  return (
    <Dialog open={open} onOpenChange={(next) => !next && !deleting && onCancel()}>
      <DialogContent
        hideClose={deleting}
        onEscapeKeyDown={keepOpen}
        onPointerDownOutside={keepOpen}
        onInteractOutside={keepOpen}
      >
        <DialogTitle>Delete Channel?</DialogTitle>
        <DialogDescription>
          Are you sure you want to delete <strong className="font-semibold text-ink">#{channelName}</strong>?
          This action cannot be undone. All messages and data in this channel will be permanently deleted.
        </DialogDescription>
        <DialogFooter>
          <Button variant="outline" disabled={deleting} onClick={onCancel}>
            Cancel
          </Button>
          <Button variant="destructive" disabled={deleting} onClick={onConfirm}>
            {deleting ? "Deleting..." : "Delete Channel"}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

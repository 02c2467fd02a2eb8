import { errorText } from "@client/core/request";
import { Button } from "@client/core/ui/Button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogTitle } from "@client/core/ui/Dialog";
import { TextField } from "@client/core/ui/Field";
import { useId, useState } from "react";
import { callCore, normaliseEmail } from "./api";

const REQUEST_FAILED = "Failed to request workspace access";
const REQUEST_DONE = "If that workspace exists, its admins will receive your request shortly.";

export async function requestWorkspaceAccess(email: string, workspaceIdentifier: string): Promise<string> {
  const body = await callCore<{ message?: unknown }>(
    "workspace-access/request",
    {
      method: "POST",
      body: { email: normaliseEmail(email), workspaceIdentifier: workspaceIdentifier.trim() },
    },
    REQUEST_FAILED,
  );
  return typeof body?.message === "string" && body.message !== "" ? body.message : REQUEST_DONE;
}

export interface RequestAccessDialogProps {
  triggerLabel: string;
  initialEmail?: string;
  initialWorkspace?: string;
  triggerVariant?: "link" | "outline";
}

/** Asks a workspace's admins for an invitation; needs no session. */
export function RequestAccessDialog({
  triggerLabel,
  initialEmail = "",
  initialWorkspace = "",
  triggerVariant = "outline",
}: RequestAccessDialogProps) {
  const id = useId();
  const [open, setOpen] = useState(false);
  const [email, setEmail] = useState(initialEmail);
  const [workspace, setWorkspace] = useState(initialWorkspace);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  const submit = async () => {
    setBusy(true);
    setMessage(null);
    setError(null);
    try {
      setMessage(await requestWorkspaceAccess(email, workspace));
    } catch (failure) {
      setError(errorText(failure, REQUEST_FAILED));
    } finally {
      setBusy(false);
    }
  };

  return (
    <>
      <Button
        variant={triggerVariant}
        onClick={() => {
          setEmail(initialEmail);
          setWorkspace(initialWorkspace);
          setMessage(null);
          setError(null);
          setOpen(true);
        }}
      >
        {triggerLabel}
      </Button>
      <Dialog open={open} onOpenChange={(next) => !busy && setOpen(next)}>
        <DialogContent>
          <DialogTitle>Request workspace access</DialogTitle>
          <DialogDescription>
            Enter the workspace name, URL, or slug and the email you want invited with. If that workspace
            exists, its admins will be notified.
          </DialogDescription>
          <div className="mt-4 space-y-3">
            <TextField
              id={`${id}-email`}
              label="Email"
              type="email"
              value={email}
              onChange={(e) => setEmail(e.target.value)}
            />
            <TextField
              id={`${id}-workspace`}
              label="Workspace"
              placeholder="Acme Inc, acme, or https://app.quorvel.com/acme"
              value={workspace}
              onChange={(e) => setWorkspace(e.target.value)}
            />
            {message ? <p className="text-sm text-ink">{message}</p> : null}
            {error ? (
              <p role="alert" className="text-sm text-danger">
                {error}
              </p>
            ) : null}
          </div>
          <DialogFooter>
            <Button variant="outline" disabled={busy} onClick={() => setOpen(false)}>
              Close
            </Button>
            <Button disabled={busy || !email.trim() || !workspace.trim()} onClick={() => void submit()}>
              {busy ? "Sending..." : "Request access"}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </>
  );
}

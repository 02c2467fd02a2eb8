import { errorText } from "@client/core/request";
import { ErrorAlert } from "@client/core/ui/Alert";
import { Button } from "@client/core/ui/Button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogTitle } from "@client/core/ui/Dialog";
import { TextField } from "@client/core/ui/Field";
import { useNavigate } from "@tanstack/react-router";
import { useId, useState } from "react";
import { callCore, normaliseEmail } from "./api";

const RECOVER_FAILED = "Failed to recover invitations";
const RECOVER_DONE = "If any active invitations exist for that email, they will be re-sent shortly.";

export async function recoverInvitations(email: string): Promise<string> {
  const body = await callCore<{ message?: unknown }>(
    "invitations/recover",
    { method: "POST", body: { email } },
    RECOVER_FAILED,
  );
  return typeof body?.message === "string" && body.message !== "" ? body.message : RECOVER_DONE;
}

export interface InvitationRecoveryDialogProps {
  triggerLabel: string;
  initialEmail: string;
  triggerVariant?: "link" | "outline";
}

export function InvitationRecoveryDialog({
  triggerLabel,
  initialEmail,
  triggerVariant = "link",
}: InvitationRecoveryDialogProps) {
  const navigate = useNavigate();
  const fieldId = useId();
  const [open, setOpen] = useState(false);
  const [email, setEmail] = useState(initialEmail);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  const [followedEmail, setFollowedEmail] = useState(initialEmail);
  if (followedEmail !== initialEmail) {
    setFollowedEmail(initialEmail);
    setEmail(initialEmail);
  }

  const changeOpen = (next: boolean) => {
    setOpen(next);
    if (next) {
      setMessage(null);
      setError(null);
    }
  };

  const submit = async (event: React.FormEvent) => {
    event.preventDefault();
    if (busy || email.trim() === "") return;
    setBusy(true);
    setError(null);
    setMessage(null);
    try {
      setMessage(await recoverInvitations(email));
    } catch (failure) {
      setError(errorText(failure, RECOVER_FAILED));
    } finally {
      setBusy(false);
    }
  };

  const signInWithEmail = () => {
    setOpen(false);
    const address = normaliseEmail(email);
    void navigate({ to: "/login", search: { email: address || undefined } });
  };

  return (
    <Dialog open={open} onOpenChange={changeOpen}>
      <Button
        variant={triggerVariant}
        size="sm"
        onClick={() => changeOpen(true)}
        className={triggerVariant === "link" ? "text-sm" : undefined}
      >
        {triggerLabel}
      </Button>
      <DialogContent>
        <DialogTitle>Re-send workspace invitations</DialogTitle>
        <DialogDescription>
          Enter the email you were invited with. If any active invitations exist, they will be re-sent.
        </DialogDescription>
        <form onSubmit={submit} className="mt-4 space-y-2">
          <TextField
            id={fieldId}
            label="Email address"
            type="email"
            value={email}
            placeholder="you@company.com"
            onChange={(event) => setEmail(event.currentTarget.value)}
          />
          {error ? <ErrorAlert>{error}</ErrorAlert> : null}
          {message ? (
            <div role="status" className="space-y-2 rounded-md bg-success-soft px-3 py-2 text-sm text-ink">
              <p>{message}</p>
              <p className="text-ink-muted">
                If nothing arrives in a few minutes, double-check the email address, then sign in with this
                email if you already have an account or ask a workspace admin to invite you again.
              </p>
              <Button variant="link" onClick={signInWithEmail}>
                Sign in with this email
              </Button>
            </div>
          ) : null}
          <DialogFooter>
            <Button variant="outline" onClick={() => setOpen(false)}>
              Close
            </Button>
            <Button type="submit" disabled={busy || email.trim() === ""}>
              {busy ? "Sending..." : "Re-send invitations"}
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}

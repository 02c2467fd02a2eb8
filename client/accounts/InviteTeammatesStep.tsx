import { ErrorAlert } from "@client/core/ui/Alert";
import { Button } from "@client/core/ui/Button";
import { Input, Label } from "@client/core/ui/Field";
import { Plus, X } from "lucide-react";
import { type FormEvent, useState } from "react";
import { type InvitationResults, inviteButtonLabel, isEmail, MAX_INVITE_ROWS, readyInvites } from "./signup";

export interface InviteTeammatesStepProps {
  /** Sends the addresses; resolves with the results, rejects with a message to show. */
  send(emails: string[]): Promise<InvitationResults>;
  /** The step is done (sent, skipped or nothing to send). */
  onFinish(): void;
  onBack?(): void;
}

export function InviteTeammatesStep({ send, onFinish, onBack }: InviteTeammatesStepProps) {
  const [rows, setRows] = useState<string[]>([""]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [results, setResults] = useState<InvitationResults | null>(null);
  const ready = readyInvites(rows);
  const someText = rows.some((row) => row.trim() !== "");

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (busy) return;
    // A mistyped address is never dropped silently: the step stays, with the row's
    // message under it, until it is corrected or removed ("Skip for now" still leaves).
    const mistyped = rows.findIndex((row) => row.trim() !== "" && !isEmail(row.trim()));
    if (mistyped >= 0) {
      document.getElementById(`invite-${mistyped}`)?.focus();
      return;
    }
    if (ready.length === 0) {
      onFinish();
      return;
    }
    setBusy(true);
    setError(null);
    try {
      // The summary stays until "Get started", so that the person sees what was sent.
      setResults(await send(ready));
    } catch (failure) {
      setError(failure instanceof Error && failure.message ? failure.message : "Failed to send invitations");
    } finally {
      setBusy(false);
    }
  }

  if (results) {
    return (
      <div className="space-y-3">
        <h2 className="text-2xl">Invitations sent!</h2>
        <p className="text-sm text-ink-muted">Your teammates will receive an email to join your workspace</p>
        <p className="text-sm text-ink">
          {results.sent} invitation{results.sent > 1 ? "s" : ""} sent successfully
        </p>
        {results.warnings.length > 0 ? (
          <div className="text-sm">
            <p>A few invitations replaced older pending invite links:</p>
            {results.warnings.map((w) => (
              <p key={w.email}>
                {w.email}: {w.warning}
              </p>
            ))}
          </div>
        ) : null}
        {results.failed.length > 0 ? (
          <div className="text-sm text-danger">
            <p>Some invitations couldn't be sent:</p>
            {results.failed.map((f) => (
              <p key={f.email}>
                {f.email}: {f.error}
              </p>
            ))}
          </div>
        ) : null}
        <Button onClick={onFinish}>Get started</Button>
      </div>
    );
  }

  return (
    <form className="space-y-4" onSubmit={(event) => void submit(event)} noValidate>
      <div>
        <h2 className="text-2xl">Invite your team</h2>
        <p className="mt-1 text-sm text-ink-muted">Collaboration is better with your teammates</p>
        <p className="mt-1 text-xs text-ink-subtle">
          Invite teammates to collaborate on channels, messages, and more
        </p>
      </div>
      <div className="space-y-2">
        <Label htmlFor="invite-0">
          Team member emails{ready.length > 0 ? ` (${ready.length} ready to send)` : ""}
        </Label>
        {rows.map((row, index) => {
          const invalid = row.trim() !== "" && !isEmail(row.trim());
          return (
            // biome-ignore lint/suspicious/noArrayIndexKey: rows have no identity beyond their place
            <div key={index}>
              <div className="flex gap-2">
                <Input
                  id={`invite-${index}`}
                  type="email"
                  aria-label={`Teammate email ${index + 1}`}
                  placeholder="teammate@company.com"
                  value={row}
                  invalid={invalid}
                  aria-describedby={invalid ? `invite-${index}-error` : undefined}
                  onChange={(event) => setRows(rows.map((r, i) => (i === index ? event.target.value : r)))}
                />
                {index > 0 ? (
                  <Button
                    variant="ghost"
                    size="icon"
                    aria-label="Remove teammate"
                    onClick={() => setRows(rows.length === 1 ? [""] : rows.filter((_, i) => i !== index))}
                  >
                    <X aria-hidden size={16} />
                  </Button>
                ) : null}
              </div>
              {invalid ? (
                <p id={`invite-${index}-error`} className="mt-1 text-xs text-danger">
                  Invalid email format
                </p>
              ) : null}
            </div>
          );
        })}
        <Button
          variant="link"
          disabled={rows.length >= MAX_INVITE_ROWS}
          onClick={() => setRows([...rows, ""])}
        >
          <Plus aria-hidden size={14} /> Add another teammate
        </Button>
        <p className="text-xs text-ink-subtle">Add up to 10 teammates at a time.</p>
      </div>
      {error ? <ErrorAlert>{error}</ErrorAlert> : null}
      <div className="flex gap-2">
        {onBack ? (
          <Button variant="outline" onClick={onBack} disabled={busy}>
            Back
          </Button>
        ) : null}
        <Button type="submit" className="flex-1" disabled={busy}>
          {busy ? "Sending invitations..." : inviteButtonLabel(ready.length)}
        </Button>
      </div>
      {someText && ready.length === 0 ? (
        <Button variant="link" onClick={onFinish}>
          Skip for now
        </Button>
      ) : null}
    </form>
  );
}

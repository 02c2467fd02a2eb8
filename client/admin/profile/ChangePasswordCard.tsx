import { useWorkspaceCache } from "@client/cache";
import { isQuorvelApiError } from "@client/core/request";
import { coreRequest } from "@client/core/services";
import { storageKeys } from "@client/core/session";
import { Button } from "@client/core/ui/Button";
import { cn } from "@client/core/ui/cn";
import { Input, Label } from "@client/core/ui/Field";
import { Check, X } from "lucide-react";
import { type FormEvent, useState } from "react";

export const MIN_PASSWORD_LENGTH = 6;
const CHANGE_FAILED = "Failed to change password";

type Field = "current" | "new" | "confirm";

/** The password change over the profile panel. The passwords live only here and go with the card. */
export function ChangePasswordCard({ onClose }: { onClose: () => void }) {
  const [currentPassword, setCurrentPassword] = useState("");
  const [newPassword, setNewPassword] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const [focused, setFocused] = useState<Field | null>(null);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState(false);
  const cache = useWorkspaceCache();

  const longEnough = newPassword.length >= MIN_PASSWORD_LENGTH;
  const matches = confirmation.length > 0 && confirmation === newPassword;
  const ready = currentPassword.length > 0 && longEnough && matches && !sending;

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setError(null);
    if (confirmation !== newPassword) return setError("New passwords do not match");
    if (!ready) return;
    setSending(true);
    try {
      await coreRequest.noContent("auth/change-password", {
        method: "POST",
        body: { currentPassword, newPassword },
        fallbackError: CHANGE_FAILED,
      });
      // What this machine keeps of the account goes with the old password.
      const userId = localStorage.getItem(storageKeys.userId);
      if (userId) void cache.forgetUser(userId);
      setDone(true);
    } catch (failure) {
      // The service's own words for a refusal; a request that did not go out gets the card's text.
      setError(isQuorvelApiError(failure) ? failure.message : CHANGE_FAILED);
    } finally {
      setSending(false);
    }
  };

  const label = (field: Field, text: string, id: string) => (
    <Label htmlFor={id} className={cn(focused === field && "text-signal")}>
      {text}
    </Label>
  );

  return (
    <div
      role="dialog"
      aria-label="Change Password"
      className="absolute inset-0 z-10 flex items-center justify-center bg-overlay-strong p-4"
    >
      <div className="relative w-full max-w-sm rounded-xl border border-hair bg-popover p-6 shadow-pop">
        <button
          type="button"
          aria-label="Close"
          disabled={sending}
          className="absolute right-4 top-4 cursor-pointer text-ink-subtle hover:text-ink"
          onClick={onClose}
        >
          <X size={16} />
        </button>
        {done ? (
          <div className="space-y-3 text-center">
            <h3 className="text-lg font-semibold">Password Changed</h3>
            <p className="text-sm text-ink-muted">
              Your password has been successfully updated. A confirmation email has been sent.
            </p>
            <Button onClick={onClose}>Done</Button>
          </div>
        ) : (
          <form className="space-y-4" onSubmit={submit}>
            <div>
              <h3 className="text-lg font-semibold">Change Password</h3>
              <p className="text-sm text-ink-muted">Update your account password</p>
            </div>
            <div className="space-y-1">
              {label("current", "Current Password", "current-password")}
              <Input
                id="current-password"
                type="password"
                autoComplete="current-password"
                placeholder="Enter your current password"
                value={currentPassword}
                disabled={sending}
                onFocus={() => setFocused("current")}
                onBlur={() => setFocused(null)}
                onChange={(e) => setCurrentPassword(e.target.value)}
              />
            </div>
            <div className="space-y-1">
              <div className="flex items-center justify-between">
                {label("new", "New Password", "new-password")}
                {longEnough ? (
                  <span className="flex items-center gap-1 text-xs text-success">
                    <Check size={12} />
                    Valid
                  </span>
                ) : null}
              </div>
              <Input
                id="new-password"
                type="password"
                autoComplete="new-password"
                placeholder="At least 6 characters"
                value={newPassword}
                disabled={sending}
                onFocus={() => setFocused("new")}
                onBlur={() => setFocused(null)}
                onChange={(e) => setNewPassword(e.target.value)}
              />
            </div>
            <div className="space-y-1">
              <div className="flex items-center justify-between">
                {label("confirm", "Confirm New Password", "confirm-password")}
                {matches ? (
                  <span className="flex items-center gap-1 text-xs text-success">
                    <Check size={12} />
                    Match
                  </span>
                ) : null}
              </div>
              <Input
                id="confirm-password"
                type="password"
                autoComplete="new-password"
                placeholder="Confirm your new password"
                value={confirmation}
                disabled={sending}
                onFocus={() => setFocused("confirm")}
                onBlur={() => setFocused(null)}
                onChange={(e) => setConfirmation(e.target.value)}
              />
            </div>
            {error ? (
              <p role="alert" className="text-sm text-danger">
                {error}
              </p>
            ) : null}
            <div className="flex justify-end gap-2">
              <Button type="button" variant="outline" disabled={sending} onClick={onClose}>
                Cancel
              </Button>
              <Button type="submit" disabled={!ready}>
                {sending ? "Updating..." : "Change Password"}
              </Button>
            </div>
          </form>
        )}
      </div>
    </div>
  );
}

import { Button } from "@client/core/ui/Button";
import { Input, Label } from "@client/core/ui/Field";
import { X } from "lucide-react";
import { type FormEvent, useEffect, useRef, useState } from "react";
import { ChangePasswordCard } from "./ChangePasswordCard";

export const PROFILE_SUCCESS_MS = 3000;

export interface ProfileUser {
  firstName: string;
  lastName: string;
  email: string;
}

export interface ProfilePanelProps {
  user: ProfileUser;
  token: string | null;
  onClose: () => void;
  onUpdate: (firstName: string, lastName: string) => Promise<void>;
}

/** The signed-in user's account: names to edit, the email, and the password change. */
export function ProfilePanel({ user, token, onClose, onUpdate }: ProfilePanelProps) {
  const [editing, setEditing] = useState(false);
  const [saving, setSaving] = useState(false);
  const [firstName, setFirstName] = useState(user.firstName);
  const [lastName, setLastName] = useState(user.lastName);
  const [fieldErrors, setFieldErrors] = useState<{ first?: string; last?: string }>({});
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const [passwordOpen, setPasswordOpen] = useState(false);
  const successTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    setFirstName(user.firstName);
    setLastName(user.lastName);
  }, [user.firstName, user.lastName]);
  useEffect(
    () => () => {
      if (successTimer.current) clearTimeout(successTimer.current);
    },
    [],
  );

  const save = async (event: FormEvent) => {
    event.preventDefault();
    const errors = {
      first: firstName.trim() ? undefined : "First name is required",
      last: lastName.trim() ? undefined : "Last name is required",
    };
    setFieldErrors(errors);
    if (errors.first || errors.last) return;
    setError(null);
    setSuccess(null);
    setSaving(true);
    try {
      await onUpdate(firstName, lastName);
      setSuccess("Profile updated successfully!");
      setEditing(false);
      if (successTimer.current) clearTimeout(successTimer.current);
      successTimer.current = setTimeout(() => setSuccess(null), PROFILE_SUCCESS_MS);
    } catch (failure) {
      setError(failure instanceof Error && failure.message ? failure.message : "Failed to update profile");
    } finally {
      setSaving(false);
    }
  };

  const cancel = () => {
    setFirstName(user.firstName);
    setLastName(user.lastName);
    setEditing(false);
    setFieldErrors({});
    setError(null);
    setSuccess(null);
  };

  const initials = (user.firstName[0] ?? "") + (user.lastName[0] ?? "");
  const fieldsOn = editing && !saving;

  return (
    <div
      role="dialog"
      aria-label="Profile"
      className="fixed inset-0 z-50 flex items-center justify-center bg-overlay-strong p-4"
    >
      <div className="relative w-full max-w-md rounded-xl border border-hair bg-popover p-6 shadow-pop">
        <button
          type="button"
          aria-label="Close profile"
          className="absolute right-4 top-4 cursor-pointer text-ink-subtle hover:text-ink"
          onClick={onClose}
        >
          <X size={16} />
        </button>
        <div className="mb-4 flex items-center gap-3">
          <span className="flex h-12 w-12 items-center justify-center rounded-full bg-surface-sunken text-lg font-semibold">
            {initials}
          </span>
          <div>
            <h2 className="text-lg font-semibold">Profile</h2>
            <p className="text-sm text-ink-muted">{user.email}</p>
          </div>
        </div>
        <form className="space-y-3" onSubmit={save} noValidate>
          <div className="space-y-1">
            <Label htmlFor="profile-first-name">First Name</Label>
            <Input
              id="profile-first-name"
              value={firstName}
              disabled={!fieldsOn}
              onChange={(e) => setFirstName(e.target.value)}
            />
            {fieldErrors.first ? <p className="text-xs text-danger">{fieldErrors.first}</p> : null}
          </div>
          <div className="space-y-1">
            <Label htmlFor="profile-last-name">Last Name</Label>
            <Input
              id="profile-last-name"
              value={lastName}
              disabled={!fieldsOn}
              onChange={(e) => setLastName(e.target.value)}
            />
            {fieldErrors.last ? <p className="text-xs text-danger">{fieldErrors.last}</p> : null}
          </div>
          <div className="space-y-1">
            <Label htmlFor="profile-email">Email</Label>
            <Input id="profile-email" value={user.email} disabled />
            <p className="text-xs text-ink-muted">Email cannot be changed</p>
          </div>
          {error ? (
            <p role="alert" className="text-sm text-danger">
              {error}
            </p>
          ) : null}
          {success ? (
            <p role="status" className="text-sm text-success">
              {success}
            </p>
          ) : null}
          <div className="flex flex-wrap justify-end gap-2">
            <Button type="button" variant="outline" onClick={() => setPasswordOpen(true)}>
              Change Password
            </Button>
            {editing ? (
              <>
                <Button type="button" variant="outline" disabled={saving} onClick={cancel}>
                  Cancel
                </Button>
                <Button type="submit" disabled={saving}>
                  {saving ? "Saving..." : "Save Changes"}
                </Button>
              </>
            ) : (
              <Button type="button" onClick={() => setEditing(true)}>
                Edit Profile
              </Button>
            )}
          </div>
        </form>
        {passwordOpen && token ? <ChangePasswordCard onClose={() => setPasswordOpen(false)} /> : null}
      </div>
    </div>
  );
}

export default ProfilePanel;

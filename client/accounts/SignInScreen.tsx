import { webSignUpUrl } from "@client/core/endpoints";
import { isDesktopHost } from "@client/core/host/bridge";
import { loadOpener } from "@client/core/host/lazy";
import { switchOrganization } from "@client/core/organizations";
import { errorText, unansweredText } from "@client/core/request";
import { clearLocalSession, sessionEndNotice } from "@client/core/session";
import { ErrorAlert, Notice } from "@client/core/ui/Alert";
import { Button } from "@client/core/ui/Button";
import { ConfirmDialog } from "@client/core/ui/ConfirmDialog";
import { FieldHeader, FieldMark, Input, TextField } from "@client/core/ui/Field";
import { useNavigate, useSearch } from "@tanstack/react-router";
import { Eye, EyeOff, Users, Zap } from "lucide-react";
import { type FormEvent, type ReactElement, useEffect, useRef, useState } from "react";
import { AuthLayout, ScreenHeading } from "./AuthLayout";
import { normaliseEmail, type SignInAnswer, signIn, signInWithInvite } from "./api";
import { InvitationRecoveryDialog } from "./InvitationRecoveryDialog";
import {
  formatAcceptedDate,
  hasReplacement,
  INVITATION_CHECK_FAILED,
  invitationReasonText,
  validateInvitation,
} from "./invitations";
import {
  completeSignIn,
  isSettled,
  keptInvitation,
  type SignInInvitation,
  signInHeadings,
} from "./signInFlow";

const INVALID_CREDENTIALS = "Invalid credentials";

const panelFeatures = [
  { icon: Zap, title: "Lightning fast", text: "Built for speed with modern real-time infrastructure" },
  { icon: Users, title: "Team-first", text: "Collaboration features that scale with your team" },
];

interface PendingWorkspace {
  answer: SignInAnswer;
  orgId: string;
  organizationName: string;
}

interface PendingReplacement {
  token: string;
  organizationName: string;
  invitedEmail: string;
}

const looksLikeEmail = (value: string) => value.includes("@") && value.includes(".");

function InvitationBanner({ invitation }: { invitation: SignInInvitation }) {
  const org = invitation.organizationName;
  if (invitation.alreadyMember) {
    const joined =
      invitation.acceptedAt !== undefined
        ? `You joined on ${formatAcceptedDate(invitation.acceptedAt)}. `
        : "";
    return (
      <Notice title="You're already in this workspace" className="mb-6">
        {`${joined}Sign in to switch to ${org}.`}
      </Notice>
    );
  }
  if (invitation.alreadyUsed) {
    const email = invitation.email || "the invited email";
    return (
      <Notice title="This invitation was already used" className="mb-6">
        {`Sign in with ${email} to open ${org} if this workspace already belongs to you.`}
      </Notice>
    );
  }
  return (
    <Notice title="You've been invited!" className="mb-6">
      {`${invitation.inviterName} invited you to join ${org}`}
    </Notice>
  );
}

export function SignInScreen(): ReactElement {
  const search = useSearch({ from: "/login" });
  const navigate = useNavigate();
  const inviteToken = search.inviteToken;

  const [invitation, setInvitation] = useState<SignInInvitation | null>(null);
  const [invitationError, setInvitationError] = useState<string | null>(null);
  const [validating, setValidating] = useState(Boolean(inviteToken));
  const [replacement, setReplacement] = useState<PendingReplacement | null>(null);

  const defaultEmail = search.email || invitation?.email || "";
  const [email, setEmail] = useState(defaultEmail);
  const [password, setPassword] = useState("");
  const [showPassword, setShowPassword] = useState(false);
  const [touched, setTouched] = useState({ email: false, password: false });
  const [error, setError] = useState<string | null>(null);
  const [submitting, setSubmitting] = useState(false);

  const [pending, setPending] = useState<PendingWorkspace | null>(null);
  const [pendingError, setPendingError] = useState<string | null>(null);

  const passwordInput = useRef<HTMLInputElement>(null);
  // Why the previous session ended, when the services ended it.
  const [endNotice] = useState(sessionEndNotice);

  // The field follows later changes of its default (the address, then the invitation).
  const [followedDefault, setFollowedDefault] = useState(defaultEmail);
  if (followedDefault !== defaultEmail) {
    setFollowedDefault(defaultEmail);
    setEmail(defaultEmail);
  }

  // The password never outlives the screen, not even in the input element.
  useEffect(() => {
    const input = passwordInput.current;
    return () => {
      if (input) input.value = "";
    };
  }, []);

  useEffect(() => {
    setInvitation(null);
    setInvitationError(null);
    setReplacement(null);
    if (!inviteToken) {
      setValidating(false);
      return;
    }
    const controller = new AbortController();
    setValidating(true);
    validateInvitation(inviteToken, controller.signal)
      .then((info) => {
        if (controller.signal.aborted) return;
        setInvitation(keptInvitation(info));
        if (!info.valid) setInvitationError(invitationReasonText(info.reason) ?? null);
        if (hasReplacement(info)) {
          setReplacement({
            token: info.replacementToken,
            organizationName: info.organizationName || "this workspace",
            invitedEmail: info.email,
          });
        }
      })
      .catch((failure: unknown) => {
        if (!controller.signal.aborted) setInvitationError(unansweredText(failure, INVITATION_CHECK_FAILED));
      })
      .finally(() => {
        if (!controller.signal.aborted) setValidating(false);
      });
    return () => controller.abort();
  }, [inviteToken]);

  const invitedEmail = inviteToken ? invitation?.email || search.email || "" : "";
  const headings = signInHeadings(invitation);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (validating || submitting) return;
    setError(null);
    setSubmitting(true);
    const settled = isSettled(inviteToken, invitation);
    try {
      const answer =
        inviteToken && !settled
          ? await signInWithInvite(email, password, inviteToken)
          : await signIn(email, password);
      if (settled && invitation && answer.orgId !== invitation.organizationId) {
        setPendingError(null);
        setPending({
          answer,
          orgId: invitation.organizationId,
          organizationName: invitation.organizationName,
        });
        return;
      }
      await completeSignIn(answer);
    } catch (failure) {
      setError(errorText(failure, "Login failed"));
    } finally {
      setSubmitting(false);
    }
  };

  const openInvitedWorkspace = async () => {
    if (!pending) return;
    const fallback = `You signed in successfully, but Quorvel could not open ${pending.organizationName}. Please try again.`;
    setPendingError(null);
    try {
      const switched = await switchOrganization(pending.answer.token, pending.orgId, fallback);
      await completeSignIn({ ...pending.answer, token: switched.token, orgId: switched.orgId });
    } catch (failure) {
      // No half-finished session may stay behind.
      clearLocalSession();
      setPendingError(errorText(failure, fallback));
    }
  };

  const goToRecovery = () => {
    const address = normaliseEmail(email);
    void navigate({ to: "/forgot-password", search: { inviteToken, email: address || undefined } });
  };

  const createAccount = async () => {
    // Inside the shell the web client's sign-up page opens in the browser when the build names
    // one; everywhere else, and in builds without one, the wizard of this client signs up.
    if (isDesktopHost() && webSignUpUrl !== "") {
      const { openExternalUrl } = await loadOpener();
      await openExternalUrl(webSignUpUrl);
      return;
    }
    void navigate({ to: "/signup", search: { inviteToken, flow: inviteToken ? "acceptInvite" : undefined } });
  };

  const busy = validating || submitting;

  return (
    <AuthLayout headline="Real-time collaboration that just works" features={panelFeatures}>
      <ScreenHeading title={headings.title} subtitle={headings.subtitle} />
      {endNotice ? <Notice title={endNotice} className="mb-6" /> : null}
      {invitation ? <InvitationBanner invitation={invitation} /> : null}
      {validating ? (
        <Notice title="Checking invitation…" className="mb-6">
          We are validating this workspace invite before sign-in continues.
        </Notice>
      ) : null}
      {invitationError ? <ErrorAlert className="mb-6">{invitationError}</ErrorAlert> : null}

      <form onSubmit={submit} className="space-y-4">
        <fieldset disabled={validating} className="space-y-4">
          <TextField
            id="sign-in-email"
            label="Email address"
            mark={touched.email && looksLikeEmail(email) ? <FieldMark>Valid</FieldMark> : null}
            hint={
              invitedEmail
                ? `This invitation is tied to ${invitedEmail}. Sign in with this email to continue.`
                : undefined
            }
            type="email"
            autoComplete="email"
            required
            placeholder="you@company.com"
            value={email}
            readOnly={Boolean(invitedEmail)}
            disabled={validating}
            onChange={(event) => setEmail(event.currentTarget.value)}
            onBlur={() => setTouched((state) => ({ ...state, email: true }))}
          />
          <div className="space-y-2">
            <FieldHeader
              label="Password"
              htmlFor="sign-in-password"
              mark={touched.password && password.length >= 6 ? <FieldMark>Valid</FieldMark> : null}
            />
            <div className="relative">
              <Input
                id="sign-in-password"
                ref={passwordInput}
                type={showPassword ? "text" : "password"}
                autoComplete="current-password"
                required
                placeholder="Enter your password"
                value={password}
                disabled={validating}
                className="pr-10"
                onChange={(event) => setPassword(event.currentTarget.value)}
                onBlur={() => setTouched((state) => ({ ...state, password: true }))}
              />
              <button
                type="button"
                aria-label={showPassword ? "Hide password" : "Show password"}
                onClick={() => setShowPassword((shown) => !shown)}
                className="absolute right-2 top-1/2 -translate-y-1/2 rounded p-1 text-ink-muted hover:text-ink cursor-pointer"
              >
                {showPassword ? <EyeOff aria-hidden size={16} /> : <Eye aria-hidden size={16} />}
              </button>
            </div>
            <div className="flex justify-end">
              <Button variant="link" className="text-sm text-ink-muted" onClick={goToRecovery}>
                Forgot password?
              </Button>
            </div>
          </div>
        </fieldset>

        {error ? (
          <ErrorAlert>
            <p>{error}</p>
            {error === INVALID_CREDENTIALS ? (
              <div className="mt-2 space-y-2">
                <p className="text-ink-muted">Check the password, then reset it if you are not sure.</p>
                <div className="flex flex-wrap gap-2">
                  <Button variant="outline" size="sm" onClick={goToRecovery}>
                    Reset password
                  </Button>
                  <InvitationRecoveryDialog
                    triggerLabel="Re-send workspace invitations"
                    initialEmail={email}
                    triggerVariant="outline"
                  />
                </div>
              </div>
            ) : null}
          </ErrorAlert>
        ) : null}

        <Button type="submit" className="w-full" disabled={busy}>
          {validating ? "Checking invitation..." : submitting ? "Signing in..." : "Sign in"}
        </Button>
      </form>

      <div className="mt-6 space-y-3 text-center text-sm text-ink-muted">
        <InvitationRecoveryDialog
          triggerLabel="Need us to re-send your workspace invitations?"
          initialEmail={email}
        />
        <p>
          New to Quorvel?{" "}
          <Button variant="link" className="font-medium" onClick={createAccount}>
            Create an account
          </Button>
        </p>
      </div>

      <ConfirmDialog
        open={pending !== null}
        onOpenChange={(open) => !open && setPending(null)}
        title="Open invited workspace?"
        description={`You signed in successfully. Continue into ${pending?.organizationName ?? ""} now?`}
        error={pendingError}
        confirmLabel="Open Workspace"
        cancelLabel="Stay on sign in"
        onConfirm={openInvitedWorkspace}
      />
      <ConfirmDialog
        open={replacement !== null}
        onOpenChange={(open) => !open && setReplacement(null)}
        title="Use the newer invite?"
        description={`This invite link was replaced by a newer invite for ${replacement?.organizationName ?? ""}. Continue with the updated invite now?`}
        confirmLabel="Use Newer Invite"
        cancelLabel="Stay Here"
        onConfirm={() => {
          if (!replacement) return;
          const email = search.email || replacement.invitedEmail || undefined;
          setReplacement(null);
          void navigate({ to: "/login", search: { inviteToken: replacement.token, email }, replace: true });
        }}
      />
    </AuthLayout>
  );
}

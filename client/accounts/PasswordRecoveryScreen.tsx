import { errorText } from "@client/core/request";
import { ErrorAlert } from "@client/core/ui/Alert";
import { Button } from "@client/core/ui/Button";
import { cn } from "@client/core/ui/cn";
import { FieldMark, TextField } from "@client/core/ui/Field";
import { useNavigate, useSearch } from "@tanstack/react-router";
import { ArrowLeft, Check, Clock, MailCheck, ShieldCheck } from "lucide-react";
import { type FormEvent, type ReactElement, type ReactNode, useEffect, useState } from "react";
import { AuthLayout, ScreenHeading } from "./AuthLayout";
import { normaliseEmail } from "./api";
import { CodeInput } from "./CodeInput";
import { emptyCode, isCodeComplete } from "./codeInput";
import {
  RESEND_SECONDS,
  requestResetCode,
  resendResetCode,
  resetPassword,
  verifyResetCode,
} from "./recovery";

type Step = "email" | "code" | "password" | "success";

const panelFeatures = [
  { icon: Clock, title: "Quick recovery", text: "Reset your password in minutes" },
  { icon: ShieldCheck, title: "Secure verification", text: "Time-limited codes for safety" },
  { icon: MailCheck, title: "Email confirmation", text: "Get notified when password changes" },
];

const indicatorSteps: Array<{ step: Step; label: string }> = [
  { step: "email", label: "Email" },
  { step: "code", label: "Verify" },
  { step: "password", label: "Reset" },
];

const looksLikeEmail = (value: string) => value.includes("@") && value.includes(".");

function StepIndicator({ step }: { step: Step }) {
  const current = indicatorSteps.findIndex((entry) => entry.step === step);
  return (
    <ol className="mb-6 flex items-center gap-2" aria-label="Progress">
      {indicatorSteps.map((entry, index) => {
        const passed = index < current;
        return (
          <li
            key={entry.step}
            aria-current={index === current ? "step" : undefined}
            className="flex flex-1 items-center gap-2"
          >
            <span
              className={cn(
                "flex h-6 w-6 shrink-0 items-center justify-center rounded-full border text-xs font-medium",
                passed && "border-transparent bg-primary text-primary-foreground",
                index === current && "border-ink text-ink",
                index > current && "border-hair-strong text-ink-muted",
              )}
            >
              {passed ? <Check aria-label="Done" size={13} strokeWidth={2.5} /> : index + 1}
            </span>
            <span className={cn("text-xs", index <= current ? "text-ink" : "text-ink-muted")}>
              {entry.label}
            </span>
            {index < indicatorSteps.length - 1 ? <span className="h-px flex-1 bg-hair" /> : null}
          </li>
        );
      })}
    </ol>
  );
}

function StepForm({
  onSubmit,
  error,
  children,
}: {
  onSubmit: () => void;
  error: string | null;
  children: ReactNode;
}) {
  const submit = (event: FormEvent) => {
    event.preventDefault();
    onSubmit();
  };
  return (
    <form onSubmit={submit} className="space-y-4">
      {children}
      {error ? <ErrorAlert>{error}</ErrorAlert> : null}
    </form>
  );
}

export function PasswordRecoveryScreen(): ReactElement {
  const search = useSearch({ from: "/forgot-password" });
  const navigate = useNavigate();
  const [step, setStep] = useState<Step>("email");
  const [email, setEmail] = useState(search.email ?? "");
  const [digits, setDigits] = useState(emptyCode);
  const [newPassword, setNewPassword] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [countdown, setCountdown] = useState(0);

  useEffect(() => {
    if (countdown <= 0) return;
    const timer = setTimeout(() => setCountdown((seconds) => seconds - 1), 1000);
    return () => clearTimeout(timer);
  }, [countdown]);

  const run = async (action: () => Promise<void>, fallback: string) => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      await action();
    } catch (failure) {
      setError(errorText(failure, fallback));
    } finally {
      setBusy(false);
    }
  };

  const goTo = (next: Step) => {
    setError(null);
    setStep(next);
  };

  const code = digits.join("");
  const address = normaliseEmail(email);

  const sendCode = () =>
    run(async () => {
      await requestResetCode(email);
      setCountdown(RESEND_SECONDS);
      goTo("code");
    }, "Failed to send reset code");

  const verify = () =>
    run(async () => {
      await verifyResetCode(email, code);
      goTo("password");
    }, "Invalid or expired code");

  const resend = () => {
    if (countdown > 0) return;
    setError(null);
    setCountdown(RESEND_SECONDS);
    setDigits(emptyCode());
    resendResetCode(email).catch((failure: unknown) => setError(errorText(failure, "Failed to resend code")));
  };

  const reset = () => {
    if (newPassword !== confirmation) {
      setError("Passwords do not match");
      return;
    }
    void run(async () => {
      await resetPassword(email, code, newPassword);
      goTo("success");
    }, "Failed to reset password");
  };

  const toSignIn = () => {
    void navigate({
      to: "/login",
      search: { inviteToken: search.inviteToken, email: address || search.email },
    });
  };

  const toSignUp = () => {
    const inviteToken = search.inviteToken;
    void navigate({ to: "/signup", search: { inviteToken, flow: inviteToken ? "acceptInvite" : undefined } });
  };

  const passwordValid = newPassword.length >= 6;
  const confirmationMatches = confirmation !== "" && confirmation === newPassword;

  return (
    <AuthLayout headline="Secure account recovery" features={panelFeatures}>
      {step !== "success" ? <StepIndicator step={step} /> : null}

      {step === "email" ? (
        <>
          <ScreenHeading title="Forgot password?" subtitle="Enter your email and we'll send you a code" />
          <StepForm onSubmit={sendCode} error={error}>
            <TextField
              id="recovery-email"
              label="Email address"
              type="email"
              autoComplete="email"
              placeholder="you@company.com"
              value={email}
              onChange={(event) => setEmail(event.currentTarget.value)}
            />
            <Button type="submit" className="w-full" disabled={busy || !looksLikeEmail(email)}>
              {busy ? "Sending..." : "Send reset code"}
            </Button>
          </StepForm>
        </>
      ) : null}

      {step === "code" ? (
        <>
          <ScreenHeading title="Check your email" subtitle={`Enter the 6-digit code sent to ${address}`} />
          <StepForm onSubmit={verify} error={error}>
            <CodeInput digits={digits} onChange={setDigits} disabled={busy} />
            <Button type="submit" className="w-full" disabled={busy || !isCodeComplete(digits)}>
              {busy ? "Verifying..." : "Verify code"}
            </Button>
            <div className="flex items-center justify-between text-sm text-ink-muted">
              <span>
                Didn't receive the code?{" "}
                <Button variant="link" className="font-medium" disabled={countdown > 0} onClick={resend}>
                  {countdown > 0 ? `Resend in ${countdown}s` : "Resend code"}
                </Button>
              </span>
              <Button variant="link" className="text-ink-muted" onClick={() => goTo("email")}>
                Change email
              </Button>
            </div>
          </StepForm>
        </>
      ) : null}

      {step === "password" ? (
        <>
          <ScreenHeading title="Create new password" subtitle="Choose a strong password for your account" />
          <StepForm onSubmit={reset} error={error}>
            <TextField
              id="recovery-new-password"
              label="New password"
              mark={passwordValid ? <FieldMark>Valid</FieldMark> : null}
              type="password"
              autoComplete="new-password"
              placeholder="At least 6 characters"
              value={newPassword}
              onChange={(event) => setNewPassword(event.currentTarget.value)}
            />
            <TextField
              id="recovery-confirm-password"
              label="Confirm password"
              mark={confirmationMatches ? <FieldMark>Match</FieldMark> : null}
              type="password"
              autoComplete="new-password"
              placeholder="Confirm your password"
              value={confirmation}
              invalid={confirmation !== "" && confirmation !== newPassword}
              onChange={(event) => setConfirmation(event.currentTarget.value)}
            />
            <Button
              type="submit"
              className="w-full"
              disabled={busy || !passwordValid || newPassword !== confirmation}
            >
              {busy ? "Resetting..." : "Reset password"}
            </Button>
          </StepForm>
        </>
      ) : null}

      {step === "success" ? (
        <div className="text-center">
          <div className="mx-auto mb-4 flex h-12 w-12 items-center justify-center rounded-full bg-success-soft text-success">
            <Check aria-hidden size={24} />
          </div>
          <h1 className="text-2xl">Password reset!</h1>
          <p className="mt-2 text-sm text-ink-muted">
            Your password has been successfully changed. You can now sign in with your new password.
          </p>
          <Button className="mt-6 w-full" onClick={toSignIn}>
            Sign in
          </Button>
        </div>
      ) : (
        <div className="mt-6 space-y-3 text-center text-sm text-ink-muted">
          <Button variant="link" className="text-ink-muted" onClick={toSignIn}>
            <ArrowLeft aria-hidden size={14} />
            Back to sign in
          </Button>
          <p>
            Need an account?{" "}
            <Button variant="link" className="font-medium" onClick={toSignUp}>
              Create one
            </Button>
          </p>
        </div>
      )}
    </AuthLayout>
  );
}

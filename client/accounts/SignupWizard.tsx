import { unansweredText } from "@client/core/request";
import { storeSessionToken, storeUserId } from "@client/core/session";
import { destinationTarget, postAuthDestination } from "@client/core/sessionFlow";
import { ErrorAlert, Notice } from "@client/core/ui/Alert";
import { Button } from "@client/core/ui/Button";
import { cn } from "@client/core/ui/cn";
import { FieldMark, TextField } from "@client/core/ui/Field";
import { Spinner } from "@client/core/ui/Spinner";
import { useNavigate, useSearch } from "@tanstack/react-router";
import { Building2, Check, Eye, EyeOff, Rocket, Users } from "lucide-react";
import { type FormEvent, useEffect, useRef, useState } from "react";
import { AuthLayout, ScreenHeading } from "./AuthLayout";
import { normaliseEmail } from "./api";
import { InvitationRecoveryDialog } from "./InvitationRecoveryDialog";
import { InviteTeammatesStep } from "./InviteTeammatesStep";
import {
  hasReplacement,
  INVITATION_CHECK_FAILED,
  invitationReasonText,
  validateInvitation,
} from "./invitations";
import {
  accountStep,
  type EmailDecision,
  emailPreflight,
  emailProblem,
  emptySignupData,
  FREE_MAIL_ADVICE,
  isFreeMail,
  nextStep,
  type ProfileField,
  passwordStrength,
  previousStep,
  profileProblems,
  type SignUpAnswer,
  type SignupData,
  type SignupFlow,
  STEP_LABELS,
  type StepKey,
  SURVEY_QUESTIONS,
  sendInvitations,
  signUp,
  signUpBody,
  signUpFailure,
  signupFlow,
  stepProgress,
  stepsOf,
  workspaceSlug,
} from "./signup";
import { WorkspaceStep } from "./WorkspaceStep";

const panelFeatures = [
  { icon: Rocket, title: "Up and running in minutes", text: "Create your workspace and invite your team" },
  { icon: Users, title: "Team-first", text: "Collaboration features that scale with your team" },
];

const STALE_INVITATION =
  "This invitation link is no longer valid. Recover the invitation or start a fresh signup.";

type Screen =
  | { kind: "busy" }
  | { kind: "wizard" }
  | { kind: "login"; organizationName: string; email: string; message?: string }
  | { kind: "unavailable"; message: string };

interface Replacement {
  token: string;
  organizationName: string;
}

function StepBar({ flow, step }: { flow: SignupFlow; step: StepKey }) {
  const steps = stepsOf(flow);
  const at = steps.indexOf(step);
  return (
    <nav className="mb-6" aria-label="Sign-up steps">
      <ol className="flex justify-between text-xs">
        {steps.map((key, index) => (
          <li
            key={key}
            aria-current={index === at ? "step" : undefined}
            className={cn(index <= at ? "font-medium text-ink" : "text-ink-subtle")}
          >
            {STEP_LABELS[key]}
          </li>
        ))}
      </ol>
      <div className="mt-2 h-1 rounded-full bg-secondary">
        <div
          className="h-1 rounded-full bg-primary transition-all"
          style={{ width: `${stepProgress(flow, step) * 100}%` }}
        />
      </div>
    </nav>
  );
}

function PasswordField(props: {
  id: string;
  label: string;
  placeholder: string;
  value: string;
  error?: string;
  onChange(value: string): void;
  onBlur(): void;
}) {
  const [shown, setShown] = useState(false);
  return (
    <div>
      <div className="relative">
        <TextField
          id={props.id}
          label={props.label}
          type={shown ? "text" : "password"}
          autoComplete="new-password"
          placeholder={props.placeholder}
          value={props.value}
          invalid={Boolean(props.error)}
          onChange={(event) => props.onChange(event.target.value)}
          onBlur={props.onBlur}
        />
        <button
          type="button"
          className="absolute bottom-2.5 right-3 text-ink-subtle cursor-pointer"
          aria-label={shown ? "Hide password" : "Show password"}
          onClick={() => setShown(!shown)}
        >
          {shown ? <EyeOff aria-hidden size={16} /> : <Eye aria-hidden size={16} />}
        </button>
      </div>
      {props.error ? <p className="mt-1 text-sm text-danger">{props.error}</p> : null}
    </div>
  );
}

function StrengthMeter({ password }: { password: string }) {
  const strength = passwordStrength(password);
  return (
    <div className="space-y-1 text-xs">
      <div className="flex justify-between">
        <span>Password strength: {strength.label}</span>
        <span>{strength.score}/4</span>
      </div>
      <div className="flex gap-1">
        {[1, 2, 3, 4].map((bar) => (
          <div
            key={bar}
            className={cn("h-1 flex-1 rounded", bar <= strength.score ? "bg-primary" : "bg-secondary")}
          />
        ))}
      </div>
      <p className="text-ink-muted">{strength.advice}</p>
      <div className="flex gap-3 text-ink-muted">
        {(
          [
            ["6+ characters", password.length >= 6],
            ["Uppercase", /[A-Z]/.test(password)],
            ["Number", /[0-9]/.test(password)],
          ] as const
        ).map(([label, met]) => (
          <span key={label} className={cn("inline-flex items-center gap-1", met && "text-success")}>
            <Check aria-hidden size={12} /> {label}
          </span>
        ))}
      </div>
    </div>
  );
}

/** "/signup": the account (and, without an invitation, a first workspace). */
export function SignupWizard() {
  const search = useSearch({ strict: false }) as { inviteToken?: string; flow?: string };
  const navigate = useNavigate();
  const inviteToken = search.inviteToken || undefined;
  const [data, setData] = useState<SignupData>(emptySignupData);
  const [step, setStep] = useState<StepKey>("email");
  const [screen, setScreen] = useState<Screen>({ kind: inviteToken ? "busy" : "wizard" });
  const [replacement, setReplacement] = useState<Replacement | null>(null);
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const [error, setError] = useState<string | null>(null);
  const [answer, setAnswer] = useState<SignUpAnswer | null>(null);
  // Email step
  const [emailBlurred, setEmailBlurred] = useState(false);
  const [emailError, setEmailError] = useState<string | null>(null);
  const [notice, setNotice] = useState<Extract<EmailDecision, { kind: "notice" }> | null>(null);
  // Profile step
  const [blurred, setBlurred] = useState<Set<ProfileField>>(new Set());
  const [profileSubmitted, setProfileSubmitted] = useState(false);
  // Workspace step
  const [joinRecovery, setJoinRecovery] = useState<string | null>(null);
  const [nameError, setNameError] = useState<string | null>(null);

  const flow = signupFlow(Boolean(data.invitationToken), search.flow);
  const update = (patch: Partial<SignupData>) => setData((current) => ({ ...current, ...patch }));

  // The invitation decides the flow; without one the wizard starts empty.
  useEffect(() => {
    let live = true;
    setData(emptySignupData());
    setStep("email");
    setReplacement(null);
    setAnswer(null);
    if (!inviteToken) {
      setScreen({ kind: "wizard" });
      return;
    }
    setScreen({ kind: "busy" });
    validateInvitation(inviteToken)
      .then((info) => {
        if (!live) return;
        if (hasReplacement(info))
          setReplacement({ token: info.replacementToken, organizationName: info.organizationName });
        if (!info.valid) {
          setScreen({
            kind: "unavailable",
            message: invitationReasonText(info.reason) ?? INVITATION_CHECK_FAILED,
          });
          return;
        }
        if (info.userExists) {
          setScreen({ kind: "login", organizationName: info.organizationName, email: info.email });
          return;
        }
        setData({
          ...emptySignupData(),
          invitationToken: inviteToken,
          email: info.email,
          invitedToOrg: {
            name: info.organizationName,
            inviterName: info.inviterName,
            organizationId: info.organizationId,
            email: info.email,
          },
        });
        setScreen({ kind: "wizard" });
      })
      .catch((failure: unknown) => {
        if (live)
          setScreen({ kind: "unavailable", message: unansweredText(failure, INVITATION_CHECK_FAILED) });
      });
    return () => {
      live = false;
    };
  }, [inviteToken]);

  /** Validates the invitation again; false (and the unavailable screen) when it no longer holds. */
  async function invitationStillValid(): Promise<boolean> {
    if (!data.invitationToken) return true;
    try {
      const info = await validateInvitation(data.invitationToken);
      if (info.valid) return true;
      if (hasReplacement(info))
        setReplacement({ token: info.replacementToken, organizationName: info.organizationName });
      setScreen({
        kind: "unavailable",
        message: invitationReasonText(info.reason) ?? INVITATION_CHECK_FAILED,
      });
    } catch (failure) {
      setScreen({ kind: "unavailable", message: unansweredText(failure, INVITATION_CHECK_FAILED) });
    }
    return false;
  }

  async function exclusive(work: () => Promise<void>) {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      await work();
    } finally {
      running.current = false;
      setBusy(false);
    }
  }

  async function finish(done: SignUpAnswer) {
    // The password is not kept once the account exists.
    setData((current) => ({ ...current, password: "", confirmPassword: "" }));
    storeSessionToken(done.token, done.orgId);
    storeUserId(done.userId);
    if (done.needsWorkspaceRepair) {
      await navigate({
        to: "/onboarding/no-org",
        search: { repairSource: "signup", repairWorkspaceName: data.orgName } as never,
        replace: true,
      });
      return;
    }
    const destination = await postAuthDestination(done.orgId);
    if (data.invitationToken) {
      if (destination === "billing")
        await navigate({ to: "/select-plan", search: {} as never, replace: true });
      else await navigate({ to: "/", search: {} as never });
      return;
    }
    const target = destinationTarget(destination);
    await navigate({ to: target.to, search: (target.search ?? {}) as never, replace: true });
  }

  async function createAccount() {
    if (inviteToken && !data.invitationToken) {
      setScreen({ kind: "unavailable", message: STALE_INVITATION });
      return;
    }
    if (!(await invitationStillValid())) return;
    setError(null);
    try {
      const done = await signUp(signUpBody(data, flow));
      setAnswer(done);
      setData((current) => ({ ...current, password: "", confirmPassword: "" }));
      if (flow === "acceptInvite") await finish(done);
      else setStep("invite");
    } catch (failure) {
      const route = signUpFailure(failure, flow);
      switch (route.kind) {
        case "nameTaken":
          setJoinRecovery(route.recovery);
          setNameError(route.error);
          setStep("workspace");
          break;
        case "login":
          setScreen({
            kind: "login",
            organizationName: data.invitedToOrg?.name ?? "",
            email: data.email,
            message: route.message,
          });
          break;
        case "invitationUnavailable":
          setScreen({ kind: "unavailable", message: route.message });
          break;
        case "message":
          setError(route.message);
          break;
      }
    }
  }

  const goNext = () => {
    const next = nextStep(flow, step);
    if (next) setStep(next);
  };
  const goBack = () => {
    const previous = previousStep(flow, step);
    setError(null);
    if (previous) setStep(previous);
  };

  // --- screens other than the wizard ---

  if (screen.kind === "busy")
    return (
      <AuthLayout headline="Join your team on Quorvel" features={panelFeatures}>
        <p className="flex items-center gap-2 text-sm text-ink-muted">
          <Spinner /> Checking invitation…
        </p>
      </AuthLayout>
    );
  if (screen.kind === "login")
    return (
      <AuthLayout headline="Join your team on Quorvel" features={panelFeatures}>
        <ScreenHeading
          title="Log in to Continue"
          subtitle={
            screen.message ?? `This invitation is for your existing account in ${screen.organizationName}`
          }
        />
        <p className="text-sm text-ink-muted">
          Sign in with the invited email address to accept the workspace invitation.
        </p>
        <Button
          className="mt-6 w-full"
          onClick={() =>
            void navigate({ to: "/login", search: { inviteToken, email: screen.email || undefined } })
          }
        >
          Log in to continue
        </Button>
      </AuthLayout>
    );
  if (screen.kind === "unavailable")
    return (
      <AuthLayout headline="Join your team on Quorvel" features={panelFeatures}>
        <ScreenHeading title="Invitation unavailable" subtitle={screen.message} />
        <div className="flex flex-col gap-2">
          {replacement ? (
            <Button
              onClick={() =>
                void navigate({
                  to: "/signup",
                  search: { inviteToken: replacement.token, flow: search.flow },
                  replace: true,
                })
              }
            >
              Use the newer invite for {replacement.organizationName}
            </Button>
          ) : null}
          <InvitationRecoveryDialog
            triggerLabel="Recover workspace invitations"
            initialEmail={data.email}
            triggerVariant="outline"
          />
          <Button variant="outline" onClick={() => void navigate({ to: "/login", search: {} })}>
            Go to login
          </Button>
          <Button variant="ghost" onClick={() => void navigate({ to: "/signup", search: {}, replace: true })}>
            Start a new workspace signup
          </Button>
        </div>
      </AuthLayout>
    );

  // --- the wizard ---

  const invited = data.invitedToOrg;
  const profileErrors = profileProblems(data);
  const profileError = (field: ProfileField) =>
    profileSubmitted || blurred.has(field) ? profileErrors[field] : undefined;
  const blur = (field: ProfileField) => setBlurred((current) => new Set(current).add(field));

  async function submitEmail(event: FormEvent) {
    event.preventDefault();
    if (notice) return;
    const problem = emailProblem(data.email, invited?.email);
    setEmailError(problem);
    if (problem) return;
    if (flow !== "newWorkspace") {
      goNext();
      return;
    }
    await exclusive(async () => {
      const decision = await emailPreflight(data.email);
      if (decision.kind === "continue") goNext();
      else if (decision.kind === "notice") setNotice(decision);
      else setEmailError(decision.message);
    });
  }

  async function submitProfile(event: FormEvent) {
    event.preventDefault();
    setProfileSubmitted(true);
    if (Object.keys(profileErrors).length > 0) return;
    await exclusive(async () => {
      if (flow === "acceptInvite") await createAccount();
      else if (await invitationStillValid()) goNext();
    });
  }

  let body: React.ReactNode;
  switch (step) {
    case "email":
      body = (
        <form onSubmit={(event) => void submitEmail(event)} className="space-y-4" noValidate>
          <ScreenHeading
            title={invited ? "Accept your invitation" : "Create your account"}
            subtitle={
              invited
                ? "Your invite is tied to this email address and cannot be changed here"
                : "Enter your work email to get started"
            }
          />
          {invited ? (
            <Notice title="You've been invited!">
              <p>
                {invited.inviterName} invited you to join {invited.name}
              </p>
              <p>
                This invitation was sent to <strong>{invited.email}</strong>. Use this email to continue.
              </p>
            </Notice>
          ) : null}
          <div>
            <TextField
              id="email"
              label="Email address"
              type="email"
              autoComplete="email"
              placeholder="you@company.com"
              readOnly={Boolean(invited)}
              value={data.email}
              invalid={Boolean(emailError)}
              onChange={(event) => {
                update({ email: event.target.value });
                setNotice(null);
                setEmailError(null);
              }}
              onBlur={() => setEmailBlurred(true)}
              hint={
                invited
                  ? "Invite email is locked to prevent accepting this workspace with a different account."
                  : undefined
              }
            />
            {emailError ? <p className="mt-1 text-sm text-danger">{emailError}</p> : null}
            {emailBlurred && isFreeMail(data.email) ? (
              <p className="mt-1 text-xs text-ink-muted">{FREE_MAIL_ADVICE}</p>
            ) : null}
          </div>
          {notice ? (
            <Notice
              title={
                notice.next === "account_access"
                  ? "This email may already have access to Quorvel"
                  : "This email already has a workspace invitation"
              }
            >
              {notice.message ? <p>{notice.message}</p> : null}
              <div className="mt-2 flex flex-wrap gap-2">
                <Button
                  size="sm"
                  onClick={() =>
                    void navigate({ to: "/login", search: { email: normaliseEmail(data.email) } })
                  }
                >
                  {notice.next === "account_access" ? "Sign in instead" : "Sign in with this email"}
                </Button>
                <InvitationRecoveryDialog
                  triggerLabel={
                    notice.next === "account_access" ? "Re-send invitations" : "Recover workspace invite"
                  }
                  initialEmail={data.email}
                  triggerVariant="outline"
                />
              </div>
              <p className="mt-2 text-xs">
                {notice.next === "account_access"
                  ? "If this is not the email you want to use, change it above and continue."
                  : "If you want to create a separate workspace, change the email above first. Otherwise sign in or recover the invite for this address."}
              </p>
            </Notice>
          ) : null}
          <Button type="submit" className="w-full" disabled={busy || data.email === ""}>
            {busy ? "Loading..." : "Continue"}
          </Button>
        </form>
      );
      break;
    case "profile":
      body = (
        <form onSubmit={(event) => void submitProfile(event)} className="space-y-4" noValidate>
          <ScreenHeading title="Set up your profile" subtitle="Tell us a bit about yourself" />
          <div className="grid grid-cols-2 gap-3">
            {(
              [
                ["firstName", "First name", "John"],
                ["lastName", "Last name", "Doe"],
              ] as const
            ).map(([field, label, placeholder]) => (
              <div key={field}>
                <TextField
                  id={field}
                  label={label}
                  placeholder={placeholder}
                  value={data[field]}
                  invalid={Boolean(profileError(field))}
                  mark={
                    !profileErrors[field] && blurred.has(field) ? <FieldMark>Valid</FieldMark> : undefined
                  }
                  onChange={(event) => update({ [field]: event.target.value })}
                  onBlur={() => blur(field)}
                />
                {profileError(field) ? (
                  <p className="mt-1 text-sm text-danger">{profileError(field)}</p>
                ) : null}
              </div>
            ))}
          </div>
          <PasswordField
            id="password"
            label="Password"
            placeholder="Create a strong password"
            value={data.password}
            error={profileError("password")}
            onChange={(password) => update({ password })}
            onBlur={() => blur("password")}
          />
          {data.password ? <StrengthMeter password={data.password} /> : null}
          <PasswordField
            id="confirmPassword"
            label="Confirm password"
            placeholder="Re-enter your password"
            value={data.confirmPassword}
            error={profileError("confirmPassword")}
            onChange={(confirmPassword) => update({ confirmPassword })}
            onBlur={() => blur("confirmPassword")}
          />
          {error ? <ErrorAlert>{error}</ErrorAlert> : null}
          <div className="flex gap-2">
            <Button variant="outline" onClick={goBack} disabled={busy}>
              Back
            </Button>
            <Button type="submit" className="flex-1" disabled={busy}>
              {busy ? (flow === "acceptInvite" ? "Creating account..." : "Loading...") : "Continue"}
            </Button>
          </div>
        </form>
      );
      break;
    case "workspace":
      body = (
        <WorkspaceStep
          values={{ orgName: data.orgName, teamSize: data.teamSize }}
          onChange={(values) => update({ ...values, orgSlug: workspaceSlug(values.orgName) })}
          onSubmit={() => {
            setJoinRecovery(null);
            goNext();
          }}
          onBack={goBack}
          busy={busy}
          joinRecovery={joinRecovery}
          nameError={nameError}
          email={data.email}
          onSignIn={() =>
            void navigate({ to: "/login", search: { email: normaliseEmail(data.email) || undefined } })
          }
        />
      );
      break;
    case "survey": {
      const answered = SURVEY_QUESTIONS.filter((q) => data[q.key]).length;
      body = (
        <form
          className="space-y-5"
          onSubmit={(event) => {
            event.preventDefault();
            void exclusive(createAccount);
          }}
        >
          <ScreenHeading
            title="Tell us about yourself"
            subtitle={
              <>
                Help us personalize your experience (optional) · {answered} of {SURVEY_QUESTIONS.length}{" "}
                answered
              </>
            }
          />
          {SURVEY_QUESTIONS.map((q) => (
            <fieldset key={q.key}>
              <legend className="text-sm font-medium text-ink">{q.question}</legend>
              <div className="mt-2 flex flex-wrap gap-2">
                {q.options.map((option) => (
                  <button
                    key={option}
                    type="button"
                    aria-pressed={data[q.key] === option}
                    onClick={() => update({ [q.key]: option })}
                    className={cn(
                      "rounded-full border px-3 py-1 text-sm cursor-pointer",
                      data[q.key] === option
                        ? "border-primary bg-hover text-ink"
                        : "border-hair text-ink-muted",
                    )}
                  >
                    {option}
                  </button>
                ))}
              </div>
            </fieldset>
          ))}
          {error ? <ErrorAlert>{error}</ErrorAlert> : null}
          <div className="flex gap-2">
            <Button variant="outline" onClick={goBack} disabled={busy}>
              Back
            </Button>
            <Button type="submit" className="flex-1" disabled={busy}>
              {busy ? "Creating account..." : "Continue"}
            </Button>
          </div>
        </form>
      );
      break;
    }
    case "invite":
      body = answer ? (
        <InviteTeammatesStep
          send={(emails) => sendInvitations(answer.token, answer.orgId ?? "", emails)}
          onFinish={() => void finish(answer)}
        />
      ) : null;
      break;
  }

  const account = accountStep(flow);
  return (
    <AuthLayout headline="Join your team on Quorvel" features={panelFeatures}>
      <StepBar flow={flow} step={step} />
      <div data-step={step} data-account-step={account}>
        {body}
      </div>
      <p className="mt-6 text-center text-sm text-ink-muted">
        Already have an account?{" "}
        <Button
          variant="link"
          onClick={() =>
            void navigate({
              to: "/login",
              search: { inviteToken, email: normaliseEmail(data.email) || undefined },
            })
          }
        >
          Sign in
        </Button>
      </p>
      {!inviteToken ? (
        <div className="mt-4 flex flex-wrap justify-center gap-3 rounded-xl border border-hair p-3">
          <Building2 aria-hidden size={16} className="text-ink-subtle" />
          <InvitationRecoveryDialog triggerLabel="Find your workspace invite" initialEmail={data.email} />
        </div>
      ) : null}
    </AuthLayout>
  );
}

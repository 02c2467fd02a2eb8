import { ErrorAlert } from "@client/core/ui/Alert";
import { Button } from "@client/core/ui/Button";
import { cn } from "@client/core/ui/cn";
import { TextField } from "@client/core/ui/Field";
import { useStore } from "@client/core/useStore";
import { type FormEvent, useEffect, useState } from "react";
import { InvitationRecoveryDialog } from "./InvitationRecoveryDialog";
import {
  orgNameProblem,
  TEAM_SIZES,
  type TeamSize,
  URL_NOT_AVAILABLE,
  UrlChecker,
  workspaceSlug,
} from "./signup";

// The web address prefix shown before a workspace's slug.
export const workspaceUrlPrefix = "app.quorvel.com/";

export interface WorkspaceValues {
  orgName: string;
  teamSize: TeamSize | "";
}

export interface WorkspaceStepProps {
  values: WorkspaceValues;
  onChange(values: WorkspaceValues): void;
  /** Called once the rules pass and the URL check did not refuse the name. */
  onSubmit(): void;
  onBack?(): void;
  busy: boolean;
  error?: string | null;
  /** The dialog offers no join path. */
  allowJoin?: boolean;
  heading?: { title: string; subtitle: string };
  /** Set when sign-up found the name taken: the join path, with its message. */
  joinRecovery?: string | null;
  nameError?: string | null;
  email?: string;
  onSignIn?(): void;
  checker?: UrlChecker;
}

export function WorkspaceStep(props: WorkspaceStepProps) {
  const { values, onChange, busy, allowJoin = true } = props;
  const [checker] = useState(() => props.checker ?? new UrlChecker());
  const check = useStore(checker);
  const [choice, setChoice] = useState<"create" | "join" | null>(() =>
    props.joinRecovery ? "join" : values.orgName || values.teamSize || !allowJoin ? "create" : null,
  );
  const [touched, setTouched] = useState(false);
  const [submitted, setSubmitted] = useState(false);
  const [nameError, setNameError] = useState<string | null>(props.nameError ?? null);

  useEffect(() => {
    if (props.joinRecovery) setChoice("join");
  }, [props.joinRecovery]);
  useEffect(() => setNameError(props.nameError ?? null), [props.nameError]);
  useEffect(() => () => checker.cancel(), [checker]);

  function changeName(orgName: string) {
    onChange({ ...values, orgName });
    setNameError(null);
    checker.changed(orgName, choice === "join");
  }

  async function submit(event: FormEvent) {
    event.preventDefault();
    setSubmitted(true);
    const problem = orgNameProblem(values.orgName);
    if (problem || !values.teamSize) return;
    const outcome = await checker.now(values.orgName);
    if (outcome && outcome.kind === "unavailable") {
      setNameError(outcome.message || URL_NOT_AVAILABLE);
      return;
    }
    props.onSubmit();
  }

  const ruleError = touched || submitted ? orgNameProblem(values.orgName) : null;
  const slug = ("slug" in check && check.slug) || workspaceSlug(values.orgName);
  const checking = check.kind === "checking";
  const heading = props.heading ?? {
    title: "Create or join a workspace",
    subtitle: "Choose whether you want to start a new organization or get into one that already exists.",
  };

  return (
    <div>
      <h2 className="text-2xl">{heading.title}</h2>
      <p className="mt-1 text-sm text-ink-muted">{heading.subtitle}</p>
      {allowJoin ? (
        <div className="mt-6 grid gap-3">
          {(
            [
              [
                "create",
                "Create a new workspace",
                "Start your own organization and invite teammates after setup.",
              ],
              [
                "join",
                "Join an existing workspace",
                "Use your invite, request access, or sign in to a workspace you already belong to.",
              ],
            ] as const
          ).map(([key, title, text]) => (
            <button
              key={key}
              type="button"
              aria-pressed={choice === key}
              onClick={() => {
                setChoice(key);
                if (key === "join") checker.changed("", true);
              }}
              className={cn(
                "rounded-xl border p-4 text-left cursor-pointer",
                choice === key ? "border-primary bg-hover" : "border-hair hover:bg-hover",
              )}
            >
              <div className="font-medium text-ink">{title}</div>
              <div className="text-sm text-ink-muted">{text}</div>
            </button>
          ))}
        </div>
      ) : null}

      {choice === "join" ? (
        <div className="mt-6 space-y-3">
          <h3 className="font-medium text-ink">Join an existing workspace</h3>
          <p className="text-sm text-ink-muted">
            Choose the path that matches how you were invited or how you want access granted.
          </p>
          {props.joinRecovery ? <ErrorAlert>{props.joinRecovery}</ErrorAlert> : null}
          <div className="rounded-xl border border-hair p-4">
            <div className="font-medium text-ink">I already have an invite</div>
            <InvitationRecoveryDialog
              triggerLabel="Find my workspace invite"
              initialEmail={props.email ?? ""}
            />
          </div>
          <div className="rounded-xl border border-hair p-4">
            <div className="font-medium text-ink">I need access from an admin</div>
            <p className="text-sm text-ink-muted">
              Ask the admins of {values.orgName.trim() || "the workspace"} to invite {props.email || "you"}.
            </p>
          </div>
          <div className="rounded-xl border border-hair p-4">
            <div className="font-medium text-ink">I already have an account</div>
            {props.onSignIn ? (
              <Button variant="link" onClick={props.onSignIn}>
                Sign in instead
              </Button>
            ) : (
              <p className="text-sm text-ink-muted">Sign in is not available from this flow.</p>
            )}
          </div>
          {props.onBack ? (
            <Button variant="outline" onClick={props.onBack}>
              Back
            </Button>
          ) : null}
        </div>
      ) : choice === "create" ? (
        <form className="mt-6 space-y-5" onSubmit={(event) => void submit(event)} noValidate>
          <div>
            <TextField
              id="orgName"
              label="Organization name"
              placeholder="Acme Inc"
              value={values.orgName}
              invalid={Boolean(ruleError || nameError)}
              onChange={(event) => changeName(event.target.value)}
              onBlur={() => setTouched(true)}
            />
            {ruleError || nameError ? (
              <p className="mt-1 text-sm text-danger">{ruleError || nameError}</p>
            ) : null}
            {values.orgName ? (
              <p className="mt-2 text-xs text-ink-muted">
                Your workspace URL: {workspaceUrlPrefix}
                {slug}
              </p>
            ) : null}
            {check.kind === "checking" ? (
              <p className="mt-1 text-xs text-ink-muted">Checking availability…</p>
            ) : check.kind === "available" ? (
              <p className="mt-1 text-xs text-success">{check.message}</p>
            ) : check.kind === "unavailable" ? (
              <div className="mt-1 text-xs text-danger">
                <p>{check.message}</p>
                <div className="mt-1 flex flex-wrap gap-1">
                  {check.suggestions.map((suggestion) => (
                    <Button
                      key={suggestion.slug || suggestion.name}
                      size="sm"
                      variant="outline"
                      onClick={() => changeName(suggestion.name)}
                    >
                      {suggestion.name}
                    </Button>
                  ))}
                </div>
              </div>
            ) : check.kind === "undetermined" ? (
              <p className="mt-1 text-xs text-ink-muted">{check.message}</p>
            ) : null}
          </div>
          <fieldset>
            <legend className="text-sm font-medium text-ink">How many people are on your team?</legend>
            <div className="mt-2 grid grid-cols-2 gap-2">
              {TEAM_SIZES.map((size) => (
                <button
                  key={size.value}
                  type="button"
                  aria-pressed={values.teamSize === size.value}
                  onClick={() => onChange({ ...values, teamSize: size.value })}
                  className={cn(
                    "rounded-lg border p-3 text-left cursor-pointer",
                    values.teamSize === size.value ? "border-primary bg-hover" : "border-hair hover:bg-hover",
                  )}
                >
                  <div className="font-medium text-ink">{size.label}</div>
                  <div className="text-xs text-ink-muted">{size.description}</div>
                </button>
              ))}
            </div>
            {submitted && !values.teamSize ? (
              <p className="mt-1 text-sm text-danger">Please select your team size</p>
            ) : null}
          </fieldset>
          {props.error ? <ErrorAlert>{props.error}</ErrorAlert> : null}
          <div className="flex gap-2">
            {props.onBack ? (
              <Button variant="outline" onClick={props.onBack} disabled={busy}>
                Back
              </Button>
            ) : null}
            <Button type="submit" className="flex-1" disabled={busy || checking}>
              {checking ? "Checking URL..." : busy ? "Processing..." : "Create workspace"}
            </Button>
          </div>
        </form>
      ) : props.onBack ? (
        <Button className="mt-6" variant="outline" onClick={props.onBack}>
          Back
        </Button>
      ) : null}
    </div>
  );
}

import { isQuorvelApiError, statusOf } from "@client/core/request";
import { z } from "@client/core/schema";
import type { Store } from "@client/core/store";
import { callCore, normaliseEmail } from "./api";
import { invitationReasonTexts } from "./invitations";

// --- values ---------------------------------------------------------------------------------

export type TeamSize = "1-5" | "6-20" | "21-100" | "100+";

export const TEAM_SIZES: { value: TeamSize; label: string; description: string }[] = [
  { value: "1-5", label: "1-5", description: "Just me or small team" },
  { value: "6-20", label: "6-20", description: "Growing team" },
  { value: "21-100", label: "21-100", description: "Medium company" },
  { value: "100+", label: "100+", description: "Large organization" },
];

export const SURVEY_QUESTIONS = [
  {
    key: "primaryUseCase",
    question: "What will you primarily use Quorvel for?",
    options: ["Engineering", "Product", "Support", "Marketing", "HR", "Other"],
  },
  {
    key: "roleInCompany",
    question: "What's your role?",
    options: ["Developer", "Designer", "Manager", "Executive", "Other"],
  },
  {
    key: "referralSource",
    question: "How did you hear about Quorvel?",
    options: ["Google", "Twitter/X", "Friend/Colleague", "Other"],
  },
] as const;

export type SurveyKey = (typeof SURVEY_QUESTIONS)[number]["key"];

export interface InvitedToOrg {
  name: string;
  inviterName: string;
  organizationId: string;
  email: string;
}

export interface SignupData {
  email: string;
  firstName: string;
  lastName: string;
  password: string;
  confirmPassword: string;
  orgName: string;
  orgSlug: string;
  teamSize: TeamSize | "";
  primaryUseCase: string;
  roleInCompany: string;
  referralSource: string;
  inviteEmails: string[];
  invitationToken: string;
  invitedToOrg: InvitedToOrg | null;
}

export const emptySignupData = (): SignupData => ({
  email: "",
  firstName: "",
  lastName: "",
  password: "",
  confirmPassword: "",
  orgName: "",
  orgSlug: "",
  teamSize: "",
  primaryUseCase: "",
  roleInCompany: "",
  referralSource: "",
  inviteEmails: [],
  invitationToken: "",
  invitedToOrg: null,
});

/** The address part of a workspace name. */
export function workspaceSlug(name: string): string {
  return name
    .toLowerCase()
    .trim()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
}

/** The system's IANA time zone, else New York. */
export function systemTimeZone(): string {
  try {
    const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
    if (zone) return zone;
  } catch {
    // Fall through to the default.
  }
  return "America/New_York";
}

// --- flows and steps ------------------------------------------------------------------------

export type SignupFlow = "newWorkspace" | "invitation" | "acceptInvite";
export type StepKey = "email" | "profile" | "workspace" | "survey" | "invite";

export const STEP_LABELS: Record<StepKey, string> = {
  email: "Email",
  profile: "Profile",
  workspace: "Workspace",
  survey: "Survey",
  invite: "Invite",
};

const FLOW_STEPS: Record<SignupFlow, StepKey[]> = {
  newWorkspace: ["email", "profile", "workspace", "survey", "invite"],
  invitation: ["email", "profile", "survey", "invite"],
  acceptInvite: ["email", "profile"],
};

export function signupFlow(hasValidInvitation: boolean, flowParam: string | undefined): SignupFlow {
  if (!hasValidInvitation) return "newWorkspace";
  return flowParam === "acceptInvite" ? "acceptInvite" : "invitation";
}

export const stepsOf = (flow: SignupFlow): StepKey[] => FLOW_STEPS[flow];

/** The step after `step`, or null at the end. The invitation flows have no Workspace step. */
export function nextStep(flow: SignupFlow, step: StepKey): StepKey | null {
  const steps = stepsOf(flow);
  const at = steps.indexOf(step);
  return at >= 0 && at + 1 < steps.length ? steps[at + 1] : null;
}

export function previousStep(flow: SignupFlow, step: StepKey): StepKey | null {
  const steps = stepsOf(flow);
  const at = steps.indexOf(step);
  return at > 0 ? steps[at - 1] : null;
}

/** The step at which the account is created on leaving it. */
export const accountStep = (flow: SignupFlow): StepKey => (flow === "acceptInvite" ? "profile" : "survey");

/** The step bar: filled to (position − 1) / (count − 1). */
export function stepProgress(flow: SignupFlow, step: StepKey): number {
  const steps = stepsOf(flow);
  return Math.max(0, steps.indexOf(step)) / (steps.length - 1);
}

// --- rules ----------------------------------------------------------------------------------

const EMAIL_RULE = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
export const isEmail = (text: string) => EMAIL_RULE.test(text);

const FREE_MAIL = new Set([
  "gmail.com",
  "yahoo.com",
  "hotmail.com",
  "outlook.com",
  "live.com",
  "msn.com",
  "aol.com",
  "icloud.com",
  "me.com",
  "mac.com",
  "protonmail.com",
  "proton.me",
  "mail.com",
  "ymail.com",
  "zoho.com",
  "gmx.com",
  "gmx.net",
  "fastmail.com",
  "hey.com",
]);

export const FREE_MAIL_ADVICE = "We recommend using your work email for team collaboration";

export function isFreeMail(email: string): boolean {
  const domain = email.trim().toLowerCase().split("@")[1];
  return domain !== undefined && FREE_MAIL.has(domain);
}

export function emailProblem(email: string, invitedEmail: string | undefined): string | null {
  const trimmed = email.trim();
  if (!trimmed) return "Email is required";
  if (!isEmail(trimmed)) return "Please enter a valid email address";
  if (invitedEmail && normaliseEmail(invitedEmail) !== normaliseEmail(trimmed))
    return `This invitation is tied to ${invitedEmail}. Use that email to continue.`;
  return null;
}

export type ProfileField = "firstName" | "lastName" | "password" | "confirmPassword";

export function profileProblems(data: SignupData): Partial<Record<ProfileField, string>> {
  const problems: Partial<Record<ProfileField, string>> = {};
  if (data.firstName.trim().length < 2) problems.firstName = "Name must be at least 2 characters";
  if (data.lastName.trim().length < 2) problems.lastName = "Name must be at least 2 characters";
  if (data.password.length < 6) problems.password = "Password must be at least 6 characters";
  if (!data.confirmPassword) problems.confirmPassword = "Confirm password is required";
  else if (data.confirmPassword !== data.password) problems.confirmPassword = "Passwords do not match";
  return problems;
}

export function orgNameProblem(name: string): string | null {
  const trimmed = name.trim();
  if (trimmed.length < 2) return "Organization name must be at least 2 characters";
  if (trimmed.length > 50) return "Organization name must be less than 50 characters";
  return null;
}

export interface PasswordStrength {
  score: number;
  label: string;
  advice: string;
}

export function passwordStrength(password: string): PasswordStrength {
  let score = 0;
  if (password.length >= 8) score++;
  if (/[a-z]/.test(password) && /[A-Z]/.test(password)) score++;
  if (/[0-9]/.test(password)) score++;
  if (/[^A-Za-z0-9]/.test(password)) score++;
  switch (score) {
    case 0:
    case 1:
      return {
        score,
        label: score === 0 ? "Very weak" : "Weak",
        advice: "Add length and more variety so this is harder to guess.",
      };
    case 2:
      return { score, label: "Fair", advice: "Add another character type or a symbol to strengthen it." };
    case 3:
      return {
        score,
        label: "Good",
        advice: "This is decent. A symbol or longer phrase would make it stronger.",
      };
    default:
      return { score, label: "Strong", advice: "Strong password. Keep it unique to Quorvel." };
  }
}

/** The addresses to send: valid rows, trimmed and in lower case. */
export function readyInvites(rows: string[]): string[] {
  return rows
    .map((row) => row.trim())
    .filter(isEmail)
    .map((row) => row.toLowerCase());
}

export const MAX_INVITE_ROWS = 10;

export function inviteButtonLabel(count: number): string {
  return count > 0 ? `Send ${count} invitation${count > 1 ? "s" : ""} & continue` : "Get started";
}

// --- the email preflight --------------------------------------------------------------------

export type EmailDecision =
  | { kind: "continue" }
  | { kind: "notice"; next: "account_access" | "workspace_invitation"; message: string }
  | { kind: "error"; message: string };

export const UNKNOWN_DECISION = "We could not determine the next step for this email. Please try again.";

/** Runs the preflight and turns every outcome into what the email step does next. */
export async function emailPreflight(email: string): Promise<EmailDecision> {
  let body: Record<string, unknown>;
  try {
    body = await callCore<Record<string, unknown>>(
      "auth/email-preflight",
      { method: "POST", body: { email: normaliseEmail(email) } },
      "We could not check this email right now",
    );
  } catch (error) {
    const status = statusOf(error);
    // A service that is down never blocks sign-up.
    if (status === undefined || status >= 500) {
      console.warn("[SignupWizard] Email preflight unavailable, continuing:", error);
      return { kind: "continue" };
    }
    return { kind: "error", message: (error as Error).message || "We could not check this email right now" };
  }
  const message = typeof body.message === "string" ? body.message : "";
  if (body.next === "signup") return { kind: "continue" };
  if (body.next === "account_access" || body.next === "workspace_invitation")
    return { kind: "notice", next: body.next, message };
  console.warn("[SignupWizard] Unexpected email preflight decision:", body.next);
  return { kind: "error", message: UNKNOWN_DECISION };
}

// --- the workspace URL check ----------------------------------------------------------------

export interface NameCheckAnswer {
  slug?: string;
  valid: boolean;
  available: boolean;
  message?: string;
  error?: string;
  suggestions: { name: string; slug: string }[];
}

const nameCheckSchema = z.object({
  slug: z.string().optional().catch(undefined),
  valid: z.boolean().catch(false),
  available: z.boolean().catch(false),
  message: z.string().optional().catch(undefined),
  error: z.string().optional().catch(undefined),
  suggestions: z.array(z.object({ name: z.string(), slug: z.string().catch("") })).catch([]),
});

export async function organizationNamePreflight(orgName: string): Promise<NameCheckAnswer> {
  const body = await callCore<unknown>(
    "auth/organization-name-preflight",
    { method: "POST", body: { orgName } },
    "We could not check workspace URL availability right now.",
  );
  return nameCheckSchema.parse(body);
}

export type UrlCheckState =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "available"; slug?: string; message: string }
  | { kind: "unavailable"; slug?: string; message: string; suggestions: { name: string; slug: string }[] }
  | { kind: "undetermined"; message: string };

export const URL_CHECK_DELAY_MS = 350;
export const URL_NOT_AVAILABLE = "That workspace URL is not available.";
export const URL_UNDETERMINED = "We could not check workspace URL availability right now.";

export function urlCheckState(answer: NameCheckAnswer): UrlCheckState {
  if (answer.valid && answer.available)
    return { kind: "available", slug: answer.slug, message: answer.message || "Workspace URL is available" };
  return {
    kind: "unavailable",
    slug: answer.slug,
    message: answer.message || answer.error || URL_NOT_AVAILABLE,
    suggestions: answer.suggestions,
  };
}

/**
 * The workspace URL check: 350 ms after the last change, one request; a request counter lets only
 * the newest answer update the state.
 */
export class UrlChecker implements Store<UrlCheckState> {
  private state: UrlCheckState = { kind: "idle" };
  private counter = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private readonly listeners = new Set<() => void>();

  constructor(
    private readonly check: (name: string) => Promise<NameCheckAnswer> = organizationNamePreflight,
  ) {}

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
  getSnapshot = () => this.state;

  /** A change of the name: a name that fails the rule (or `off`) checks nothing. */
  changed(name: string, off = false): void {
    this.cancel();
    if (off || orgNameProblem(name)) {
      this.set({ kind: "idle" });
      return;
    }
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.now(name);
    }, URL_CHECK_DELAY_MS);
  }

  /** Checks at once (submit); answers the state the check ends in, or null when overtaken. */
  async now(name: string): Promise<UrlCheckState | null> {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    const request = ++this.counter;
    this.set({ kind: "checking" });
    let next: UrlCheckState;
    try {
      next = urlCheckState(await this.check(name));
    } catch {
      next = { kind: "undetermined", message: URL_UNDETERMINED };
    }
    if (request !== this.counter) return null;
    this.set(next);
    return next;
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.counter++;
  }

  private set(next: UrlCheckState): void {
    this.state = next;
    for (const listener of [...this.listeners]) listener();
  }
}

// --- sign-up --------------------------------------------------------------------------------

export interface SignUpAnswer {
  token: string;
  userId: string;
  orgId?: string;
  orgName?: string;
  needsWorkspaceRepair: boolean;
}

const signUpAnswerSchema = z.object({
  token: z.string().min(1),
  userId: z.string().min(1),
  orgId: z.string().optional().catch(undefined),
  orgName: z.string().optional().catch(undefined),
  needsWorkspaceRepair: z.boolean().catch(false),
});

/** The request body: the accept-invite path sends none of the survey fields. */
export function signUpBody(data: SignupData, flow: SignupFlow): Record<string, string> {
  const body: Record<string, string> = {
    email: normaliseEmail(data.email),
    password: data.password,
    firstName: data.firstName.trim(),
    lastName: data.lastName.trim(),
    timezone: systemTimeZone(),
  };
  if (data.invitationToken) body.invitationToken = data.invitationToken;
  else body.orgName = data.orgName.trim();
  if (flow !== "acceptInvite") {
    for (const key of ["teamSize", "primaryUseCase", "roleInCompany", "referralSource"] as const)
      if (data[key]) body[key] = data[key];
  }
  return body;
}

export async function signUp(body: Record<string, string>): Promise<SignUpAnswer> {
  const answer = await callCore<unknown>("auth/signup", { method: "POST", body }, "Signup failed");
  const parsed = signUpAnswerSchema.safeParse(answer);
  if (!parsed.success) throw new Error("Failed to create account");
  return parsed.data;
}

export type SignUpFailure =
  | { kind: "nameTaken"; recovery: string; error: string }
  | { kind: "login"; message: string }
  | { kind: "invitationUnavailable"; message: string }
  | { kind: "message"; message: string };

const INVITATION_ERRORS = new Set([...Object.values(invitationReasonTexts), "Invalid invitation token"]);

/** Where a failed sign-up goes, in the order the wizard checks. */
export function signUpFailure(error: unknown, flow: SignupFlow): SignUpFailure {
  const payload = isQuorvelApiError(error) ? (error.payload as Record<string, unknown> | null) : null;
  const field = (name: string) => (typeof payload?.[name] === "string" ? (payload[name] as string) : "");
  const code = field("code");
  const next = field("next");
  const serviceError = field("error");
  const invited = flow !== "newWorkspace";
  if (code === "organization_name_taken" && flow === "newWorkspace")
    return {
      kind: "nameTaken",
      recovery:
        serviceError ||
        "A workspace with this name already exists. Use the join flow below to recover an invite, request access, or sign in.",
      error: serviceError || "A workspace with this name already exists.",
    };
  if (next === "login" && invited)
    return { kind: "login", message: serviceError || "Sign in to continue joining this workspace." };
  if (invited && INVITATION_ERRORS.has(serviceError))
    return { kind: "invitationUnavailable", message: serviceError };
  if (isQuorvelApiError(error)) return { kind: "message", message: serviceError || "Signup failed" };
  const message = error instanceof Error ? error.message : "";
  return { kind: "message", message: message || "Failed to create account" };
}

// --- the first invitations and further workspaces -------------------------------------------

export interface InvitationResults {
  sent: number;
  warnings: { email: string; warning: string }[];
  failed: { email: string; error: string }[];
}

export async function sendInvitations(
  token: string,
  orgId: string,
  emails: string[],
): Promise<InvitationResults> {
  const body = await callCore<Record<string, unknown>>(
    "invitations/send",
    { method: "POST", token, body: { emails, orgId } },
    "Failed to send invitations",
  );
  const results = Array.isArray(body.results) ? body.results : [];
  const failed = Array.isArray(body.failed) ? body.failed : [];
  return {
    sent: typeof body.sent === "number" ? body.sent : 0,
    warnings: results
      .filter(
        (r): r is { email: string; warning: string } =>
          typeof r?.warning === "string" && r.warning.trim() !== "",
      )
      .map((r) => ({ email: String(r.email ?? ""), warning: r.warning })),
    failed: failed.map((f: { email?: unknown; error?: unknown }) => ({
      email: String(f?.email ?? ""),
      error: typeof f?.error === "string" && f.error ? f.error : "Failed to send",
    })),
  };
}

export interface CreatedOrganization {
  orgId?: string;
  orgName?: string;
  token?: string;
  needsWorkspaceRepair: boolean;
}

export async function createOrganization(
  token: string,
  orgName: string,
  teamSize: string,
): Promise<CreatedOrganization> {
  const body: Record<string, string> = { orgName: orgName.trim(), timezone: systemTimeZone() };
  if (teamSize) body.teamSize = teamSize;
  const answer = await callCore<Record<string, unknown>>(
    "organizations",
    { method: "POST", token, body },
    "Failed to create organization",
  );
  const text = (value: unknown) => (typeof value === "string" && value ? value : undefined);
  return {
    orgId: text(answer.orgId),
    orgName: text(answer.orgName),
    token: text(answer.token),
    needsWorkspaceRepair: answer.needsWorkspaceRepair === true,
  };
}

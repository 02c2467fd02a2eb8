import { isQuorvelApiError, unansweredText } from "@client/core/request";
import { z } from "@client/core/schema";
import { coreRequest, type ServiceRequestOptions } from "@client/core/services";
import { decodeTokenClaims, tokenUserId } from "@client/core/session";

/**
 * Calls the core service and turns every failure into an error whose message fits the screen:
 * the answer's `error` field, a request that never reached the service says so, else the
 * screen's own text. A refused answer keeps its status so that callers can end the session on
 * 401. Sign-in, sign-up and recovery act without a session, so a call carries a token only when
 * it names one.
 */
export async function callCore<T>(
  path: string,
  options: ServiceRequestOptions,
  fallback: string,
): Promise<T> {
  try {
    return await coreRequest.json<T>(path, { token: null, ...options, fallbackError: fallback });
  } catch (error) {
    if (isQuorvelApiError(error)) throw error;
    throw new Error(unansweredText(error, fallback), { cause: error });
  }
}

/** The form the recovery flows send an address in. */
export function normaliseEmail(email: string): string {
  return email.trim().toLowerCase();
}

export interface SignInAnswer {
  token: string;
  userId: string;
  orgId?: string;
}

const signInAnswerSchema = z.object({
  token: z.string().min(1),
  userId: z.string().optional().catch(undefined),
  orgId: z.string().optional().catch(undefined),
});

const LOGIN_FAILED = "Login failed";

function readSignInAnswer(body: unknown): SignInAnswer {
  const parsed = signInAnswerSchema.safeParse(body);
  if (!parsed.success) throw new Error(LOGIN_FAILED);
  const claims = decodeTokenClaims(parsed.data.token);
  const userId = parsed.data.userId || (claims ? tokenUserId(claims) : undefined);
  if (!userId) throw new Error(LOGIN_FAILED);
  return { token: parsed.data.token, userId, orgId: parsed.data.orgId || undefined };
}

export async function signIn(email: string, password: string): Promise<SignInAnswer> {
  const body = { email, password, explicitWorkspaceSelection: true };
  return readSignInAnswer(await callCore("auth/login", { method: "POST", body }, LOGIN_FAILED));
}

export async function signInWithInvite(
  email: string,
  password: string,
  invitationToken: string,
): Promise<SignInAnswer> {
  const body = { email, password, invitationToken };
  return readSignInAnswer(await callCore("auth/login-with-invite", { method: "POST", body }, LOGIN_FAILED));
}

import { isQuorvelApiError, unansweredText } from "@client/core/request";
import { coreRequest } from "@client/core/services";
import { callCore, normaliseEmail } from "./api";

export const RESEND_SECONDS = 60;

export async function requestResetCode(email: string): Promise<void> {
  await callCore(
    "auth/forgot-password",
    { method: "POST", body: { email: normaliseEmail(email) } },
    "Failed to send reset code",
  );
}

/** Asks for another code; the answer is not checked, only a request that fails to go out. */
export async function resendResetCode(email: string): Promise<void> {
  try {
    await coreRequest.noContent("auth/forgot-password", {
      method: "POST",
      token: null,
      body: { email: normaliseEmail(email) },
    });
  } catch (error) {
    if (isQuorvelApiError(error)) return;
    throw new Error(unansweredText(error, "Failed to resend code"), { cause: error });
  }
}

const INVALID_CODE = "Invalid or expired code";

export async function verifyResetCode(email: string, code: string): Promise<void> {
  const body = await callCore<{ valid?: unknown; error?: unknown }>(
    "auth/verify-reset-code",
    { method: "POST", body: { email: normaliseEmail(email), code } },
    INVALID_CODE,
  );
  if (body?.valid !== true) {
    throw new Error(typeof body?.error === "string" && body.error !== "" ? body.error : INVALID_CODE);
  }
}

export async function resetPassword(email: string, code: string, newPassword: string): Promise<void> {
  await callCore(
    "auth/reset-password",
    { method: "POST", body: { email: normaliseEmail(email), code, newPassword } },
    "Failed to reset password",
  );
}

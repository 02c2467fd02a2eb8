import type { Page } from "playwright-core";
import { inject } from "vitest";

export const demoAccounts = {
  /** Member of two workspaces: passes workspace selection after sign-in. */
  twoWorkspaces: "demo1@quorvel.test",
  /** One workspace each. */
  oneWorkspace: "demo2@quorvel.test",
  /** Used by the recovery journey, which changes its password. */
  recovery: "demo3@quorvel.test",
} as const;

/** Fills and sends the sign-in form of the page's current screen. */
export async function submitSignIn(page: Page, email: string, password: string): Promise<void> {
  await page.getByLabel("Email address").fill(email);
  await page.getByLabel("Password", { exact: true }).fill(password);
  await page.getByRole("button", { name: "Sign in", exact: true }).click();
}

/** The newest password-reset code the services would have mailed to an address. */
export async function latestResetCode(email: string): Promise<string> {
  const response = await fetch(`${inject("coreUrl")}/dev/outbox?to=${encodeURIComponent(email)}`);
  if (!response.ok) throw new Error(`outbox answered ${response.status}`);
  const { messages } = (await response.json()) as {
    messages: Array<{ kind: string; data?: { code?: string } }>;
  };
  const code = messages.find((message) => message.kind === "password_reset")?.data?.code;
  if (!code) throw new Error(`no reset code was sent to ${email}`);
  return code;
}

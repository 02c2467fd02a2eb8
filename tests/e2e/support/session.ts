// Journeys that are not about signing in start signed in: the token comes from
// the core service's sign-in and is placed in the page's storage before it loads.
import type { Browser, BrowserContext } from "playwright-core";
import { inject } from "vitest";
import { newUserWindow, type UserWindow, type WindowOptions } from "./browser";

export interface ApiSession {
  token: string;
  userId: string;
  orgId?: string;
}

export async function signInViaApi(email: string, password = inject("demoPassword")): Promise<ApiSession> {
  const response = await fetch(`${inject("coreUrl")}/auth/login`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ email, password, explicitWorkspaceSelection: true }),
  });
  if (!response.ok) throw new Error(`sign-in of ${email} answered ${response.status}`);
  return (await response.json()) as ApiSession;
}

/** Binds a session to a workspace, as the client's switch does. */
export async function switchViaApi(session: ApiSession, orgId: string): Promise<ApiSession> {
  const response = await fetch(`${inject("coreUrl")}/auth/switch-org`, {
    method: "POST",
    headers: { "content-type": "application/json", authorization: `Bearer ${session.token}` },
    body: JSON.stringify({ orgId }),
  });
  if (!response.ok) throw new Error(`switch to ${orgId} answered ${response.status}`);
  const answer = (await response.json()) as { token: string; orgId: string };
  return { ...session, token: answer.token, orgId: answer.orgId };
}

/** A browser profile already signed in as `session`, opened at `path`. */
export async function openSignedIn(
  browser: Browser,
  session: ApiSession,
  path = "/",
  options: WindowOptions = {},
): Promise<UserWindow> {
  const user = await signedInWindow(browser, session, options);
  await user.open(path);
  return user;
}

/** A browser profile signed in as `session` from its first page on, not opened yet. */
export async function signedInWindow(
  browser: Browser,
  session: ApiSession,
  options: WindowOptions = {},
): Promise<UserWindow> {
  const user = await newUserWindow(browser, options);
  await storeSessionOnFirstPage(user.context, session);
  return user;
}

/** The profile's first page finds `session` in its storage, as after a sign-in. */
export async function storeSessionOnFirstPage(context: BrowserContext, session: ApiSession): Promise<void> {
  await context.addInitScript((s: ApiSession) => {
    if (sessionStorage.getItem("journey-session")) return;
    sessionStorage.setItem("journey-session", "1");
    localStorage.setItem("token", s.token);
    localStorage.setItem("userId", s.userId);
    if (s.orgId) localStorage.setItem("orgId", s.orgId);
  }, session);
}

/** Calls the chat service as a user would through their client. */
export async function chatRequest<T>(
  session: ApiSession,
  method: string,
  path: string,
  body?: unknown,
): Promise<T> {
  const response = await fetch(`${inject("chatUrl")}${path}`, {
    method,
    headers: {
      authorization: `Bearer ${session.token}`,
      ...(body === undefined ? {} : { "content-type": "application/json" }),
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!response.ok)
    throw new Error(`${method} ${path} answered ${response.status}: ${await response.text()}`);
  return (response.status === 204 ? undefined : await response.json()) as T;
}

/** The id of the channel called `name` in the session's workspace. */
export async function channelNamed(session: ApiSession, name: string): Promise<string> {
  const { channels } = await chatRequest<{ channels: Array<{ id: string; name: string }> }>(
    session,
    "GET",
    "/channels",
  );
  const found = channels.find((c) => c.name === name);
  if (!found) throw new Error(`no channel ${name}`);
  return found.id;
}

/** Posts an HTML message through the chat service and returns its id. */
export async function postMessage(session: ApiSession, channelId: string, html: string): Promise<string> {
  const { message } = await chatRequest<{ message: { id: number } }>(
    session,
    "POST",
    `/channels/${channelId}/messages`,
    { text: html },
  );
  return String(message.id);
}

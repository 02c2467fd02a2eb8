// The session lives in the web view's storage: the bearer token and the ids kept beside it.
export const storageKeys = {
  token: "token",
  userId: "userId",
  orgId: "orgId",
  orgSwitching: "orgSwitching",
  theme: "theme",
  checkoutSessionId: "checkoutSessionId",
  checkoutPlanId: "checkoutPlanId",
} as const;

export interface TokenClaims {
  sub?: unknown;
  userId?: unknown;
  exp?: unknown;
  orgId?: unknown;
  [claim: string]: unknown;
}

function nonBlankText(value: unknown): string | undefined {
  return typeof value === "string" && value.trim() !== "" ? value : undefined;
}

function decodeBase64Url(part: string): string {
  const base64 = part.replace(/-/g, "+").replace(/_/g, "/");
  const padded = base64 + "=".repeat((4 - (base64.length % 4)) % 4);
  const binary = atob(padded);
  const bytes = Uint8Array.from(binary, (char) => char.charCodeAt(0));
  return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
}

/** Reads the claims of a session token without verifying its signature. */
export function decodeTokenClaims(token: string): TokenClaims | undefined {
  const parts = token.split(".");
  if (parts.length < 2) return undefined;
  try {
    const claims: unknown = JSON.parse(decodeBase64Url(parts[1]));
    if (typeof claims !== "object" || claims === null || Array.isArray(claims)) return undefined;
    return claims as TokenClaims;
  } catch {
    return undefined;
  }
}

export function tokenUserId(claims: TokenClaims): string | undefined {
  return nonBlankText(claims.sub) ?? nonBlankText(claims.userId);
}

export function tokenOrgId(token: string): string | undefined {
  const claims = decodeTokenClaims(token);
  return claims ? nonBlankText(claims.orgId) : undefined;
}

function isUsable(token: string, nowMs: number): boolean {
  const claims = decodeTokenClaims(token);
  if (!claims || !tokenUserId(claims)) return false;
  if (typeof claims.exp === "number" && claims.exp <= Math.floor(nowMs / 1000)) return false;
  return true;
}

/**
 * The token the requests of the signed-in user carry, read from storage at the moment of each
 * call. It is not checked here: a token the services no longer take is answered with 401.
 */
export function sessionToken(): string | null {
  if (typeof localStorage === "undefined") return null;
  return localStorage.getItem(storageKeys.token) || null;
}

/** The stored token when it is usable; an unusable one is cleared at once. */
export function readSessionToken(): string | null {
  const token = localStorage.getItem(storageKeys.token);
  if (token === null) return null;
  if (isUsable(token, Date.now())) return token;
  clearLocalSession();
  return null;
}

export function hasSession(): boolean {
  return readSessionToken() !== null;
}

export function needsWorkspaceSelection(): boolean {
  const token = readSessionToken();
  return token !== null && tokenOrgId(token) === undefined;
}

/**
 * Where the messages a user wrote but the service has not stored yet are kept, per user and
 * workspace, so that a reload or restart loses none of them.
 */
export function outboxKey(userId: string, orgId: string): string {
  return `outbox:${userId}:${orgId}`;
}

/** Where the names of the people a user's client has met are kept (see UserCache). */
export function knownNamesKey(userId: string): string {
  return `knownNames:${userId}`;
}

/** Where the emoji a user chose lately and their skin tone are kept. */
export function emojiPrefsKey(userId: string): string {
  return `emoji:${userId}`;
}

/** Where a user's composer drafts in one workspace are kept, one key per draft after this prefix. */
export function draftKeyPrefix(userId: string, orgId: string): string {
  return `draft:${userId}:${orgId}:`;
}

function removeKeysStartingWith(prefix: string): void {
  const keys: string[] = [];
  for (let i = 0; i < localStorage.length; i++) {
    const key = localStorage.key(i);
    if (key?.startsWith(prefix)) keys.push(key);
  }
  for (const key of keys) localStorage.removeItem(key);
}

/** Forgets the unsent messages of a user in every workspace (signing out). */
export function clearStoredOutboxes(userId: string): void {
  removeKeysStartingWith(`outbox:${userId}:`);
}

/** Forgets the composer drafts of a user in every workspace (signing out). */
export function clearStoredDrafts(userId: string): void {
  removeKeysStartingWith(`draft:${userId}:`);
}

/** Removes everything of the session; the theme stays. */
export function clearLocalSession(): void {
  localStorage.removeItem(storageKeys.token);
  localStorage.removeItem(storageKeys.userId);
  localStorage.removeItem(storageKeys.orgId);
  localStorage.removeItem(storageKeys.orgSwitching);
  sessionStorage.removeItem(storageKeys.checkoutSessionId);
  sessionStorage.removeItem(storageKeys.checkoutPlanId);
}

// Why the last session ended, for the sign-in screen to say; a new session forgets it. It is
// kept in memory only: a reload of the sign-in screen shows no stale reason.
let endNotice: string | null = null;

/** The sentence the sign-in screen shows about the session that ended, if any. */
export function sessionEndNotice(): string | null {
  return endNotice;
}

export function setSessionEndNotice(text: string | null): void {
  endNotice = text;
}

/** Stores a token and its organization; a missing organization removes the stored one. */
export function storeSessionToken(token: string, orgId: string | null | undefined): void {
  endNotice = null;
  localStorage.setItem(storageKeys.token, token);
  if (orgId) localStorage.setItem(storageKeys.orgId, orgId);
  else localStorage.removeItem(storageKeys.orgId);
}

export function storeUserId(userId: string): void {
  localStorage.setItem(storageKeys.userId, userId);
}

import { statusOf } from "./request";
import { coreRequest } from "./services";
import { readSessionToken } from "./session";

export interface AccessState {
  allowed: boolean;
  requiresPlanSelection: boolean;
  reason?: string;
  unavailable?: boolean;
  sessionInvalid?: boolean;
}

export const ACCESS_TIMEOUT_MS = 5000;

const unavailableState = (): AccessState => ({
  allowed: false,
  requiresPlanSelection: false,
  unavailable: true,
  sessionInvalid: false,
});

const invalidSessionState = (): AccessState => ({
  allowed: false,
  requiresPlanSelection: false,
  unavailable: false,
  sessionInvalid: true,
});

interface CacheEntry {
  token: string;
  state: AccessState;
  requestNumber: number;
}

interface InFlight {
  token: string;
  requestNumber: number;
  promise: Promise<AccessState>;
}

let cache: CacheEntry | null = null;
let inFlight: InFlight | null = null;
let lastRequestNumber = 0;
// Answers of requests numbered up to this one arrived after the cache was emptied and are dropped.
let droppedUpTo = 0;

async function fetchAccess(token: string): Promise<AccessState> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), ACCESS_TIMEOUT_MS);
  try {
    const body = await coreRequest.json("billing/access", { token, signal: controller.signal });
    const fields = (typeof body === "object" && body !== null ? body : {}) as Record<string, unknown>;
    const state: AccessState = {
      allowed: fields.allowed === true,
      requiresPlanSelection: fields.requiresPlanSelection === true,
      unavailable: false,
      sessionInvalid: false,
    };
    if (typeof fields.reason === "string") state.reason = fields.reason;
    return state;
  } catch (error) {
    const status = statusOf(error);
    return status === 401 || status === 403 ? invalidSessionState() : unavailableState();
  } finally {
    clearTimeout(timer);
  }
}

function startRequest(token: string): Promise<AccessState> {
  const requestNumber = ++lastRequestNumber;
  const promise = fetchAccess(token).then((state) => {
    // Requests are numbered so that an older one finishing late never replaces a newer verdict.
    const newest = !cache || cache.requestNumber < requestNumber;
    if (requestNumber > droppedUpTo && newest) cache = { token, state, requestNumber };
    if (inFlight?.requestNumber === requestNumber) inFlight = null;
    return state;
  });
  inFlight = { token, requestNumber, promise };
  return promise;
}

/** Asks the core service whether the token's workspace may be used; shares and caches the answer. */
export async function checkAccess(options: { forceRefresh?: boolean } = {}): Promise<AccessState> {
  const token = readSessionToken();
  if (!token) {
    resetAccessCache();
    return { allowed: false, requiresPlanSelection: false };
  }
  const cached = cache?.token === token ? cache.state : undefined;
  if (typeof navigator !== "undefined" && navigator.onLine === false) return cached ?? unavailableState();
  if (!options.forceRefresh) {
    if (cached) return cached;
    if (inFlight?.token === token) return inFlight.promise;
  }
  return startRequest(token);
}

/** Forgets every cached verdict (tests, and a fresh start after sign-out). */
export function resetAccessCache(): void {
  cache = null;
  inFlight = null;
  droppedUpTo = lastRequestNumber;
}

import { takeEarly } from "./earlyAnswers";

/** A refused answer: the text to show, the HTTP status and the parsed body (null when it had none). */
export class QuorvelApiError extends Error {
  override readonly name = "QuorvelApiError";
  readonly status: number;
  readonly payload: unknown;

  constructor(message: string, status: number, payload: unknown = null) {
    super(message);
    this.status = status;
    this.payload = payload;
  }
}

export function isQuorvelApiError(error: unknown): error is QuorvelApiError {
  return error instanceof QuorvelApiError;
}

export interface RequestOptions extends Omit<RequestInit, "body" | "headers"> {
  /** Session token sent as a bearer header. */
  token?: string | null;
  /** Any JSON value; null is sent as the JSON text null. Absent (undefined) means no body. */
  body?: unknown;
  headers?: Record<string, string>;
  /** Message of the error when the answer carries no `error` field. */
  fallbackError?: string;
  /**
   * Forms the message of every error answer instead, for operations whose text ignores the
   * body or is built from the status; `payload` is the parsed body, null when it was not JSON.
   */
  failureText?: (response: Response, payload: unknown) => string;
}

/**
 * A 401 answer as the request layer reports it: the address, the token the request carried and
 * the parsed body (null when it had none), which may say why the session ended.
 */
export interface UnauthorizedAnswer {
  url: string;
  token: string | null;
  payload: unknown;
}

type UnauthorizedHandler = (answer: UnauthorizedAnswer) => void;

let unauthorizedHandler: UnauthorizedHandler | null = null;

/**
 * Sets the one hook that every 401 answer of every request is reported to; the session sets it,
 * and a second call replaces the first. Reporting changes nothing about the request: it still
 * fails as before. Returns the function that removes the hook again.
 */
export function onUnauthorized(handler: UnauthorizedHandler | null): () => void {
  unauthorizedHandler = handler;
  return () => {
    if (unauthorizedHandler === handler) unauthorizedHandler = null;
  };
}

function reportUnauthorized(answer: UnauthorizedAnswer): void {
  try {
    unauthorizedHandler?.(answer);
  } catch (error) {
    // The hook must never change what the caller of the request sees.
    console.error("[request] The 401 hook failed:", error);
  }
}

function buildInit(options: RequestOptions): RequestInit {
  const { token, body, headers, fallbackError: _fallback, failureText: _text, ...rest } = options;
  const merged: Record<string, string> = { ...headers };
  if (token) merged.Authorization = `Bearer ${token}`;
  const init: RequestInit = { method: "GET", ...rest, headers: merged };
  if (body !== undefined) {
    merged["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  return init;
}

// Every request of the client goes out here, so that there is one place that sees every 401.
async function send(url: string, options: RequestOptions): Promise<Response> {
  const init = buildInit(options);
  // A read sent ahead at start is taken when it was answered; any other outcome asks afresh.
  const ahead = init.method === "GET" && !init.signal ? takeEarly(url, options.token || null) : null;
  // A network failure rejects here and reaches the caller unwrapped.
  const response = (ahead && (await ahead)) || (await fetch(url, init));
  if (response.status === 401) {
    // The hook hears of the refusal before the caller does, so that the session ends (and says
    // why) before any caller reacts to the failure on its own.
    const payload = await response
      .clone()
      .json()
      .catch(() => null);
    reportUnauthorized({ url, token: options.token || null, payload });
  }
  return response;
}

/** The `error` text of an error body, when there is a non-empty one. */
export function errorField(payload: unknown): string | undefined {
  if (typeof payload !== "object" || payload === null) return undefined;
  const error = (payload as { error?: unknown }).error;
  return typeof error === "string" && error !== "" ? error : undefined;
}

async function failure(response: Response, options: RequestOptions): Promise<QuorvelApiError> {
  let payload: unknown = null;
  try {
    payload = await response.json();
  } catch {
    payload = null;
  }
  const message = options.failureText
    ? options.failureText(response, payload)
    : (errorField(payload) ?? options.fallbackError ?? "Request failed");
  return new QuorvelApiError(message, response.status, payload);
}

/** Sends a request and yields the parsed JSON body of a 2xx answer. */
export async function requestJson<T = unknown>(url: string, options: RequestOptions = {}): Promise<T> {
  const response = await send(url, options);
  if (!response.ok) throw await failure(response, options);
  return (await response.json()) as T;
}

/** Sends a request whose 2xx answer has no body worth reading. */
export async function requestNoContent(url: string, options: RequestOptions = {}): Promise<void> {
  const response = await send(url, options);
  if (!response.ok) throw await failure(response, options);
}

/**
 * Sends a request and yields the 2xx answer itself, unread, for a caller that needs a blob, a
 * stream or an answer that may carry no JSON. A refusal fails like the other two.
 */
export async function requestResponse(url: string, options: RequestOptions = {}): Promise<Response> {
  const response = await send(url, options);
  if (!response.ok) throw await failure(response, options);
  return response;
}

/** What a screen says when a request could not reach the services at all. */
export const NETWORK_FAILURE_TEXT = "Can't reach Quorvel. Check your connection and try again.";

/**
 * Whether a request failed to reach the services (no connection, refused, timed out) rather
 * than being answered: fetch rejects with a TypeError then.
 */
export function isNetworkFailure(error: unknown): boolean {
  if (isQuorvelApiError(error)) return false;
  if (error instanceof TypeError) return true;
  const name = error && typeof error === "object" && "name" in error ? String(error.name) : "";
  return name === "TimeoutError" || name === "NetworkError";
}

/** The text for a request that got no answer: the network sentence, else `fallback`. */
export function unansweredText(error: unknown, fallback: string): string {
  return isNetworkFailure(error) ? NETWORK_FAILURE_TEXT : fallback;
}

/** The HTTP status a failure carries: a refused answer's, or none for a failed request. */
export function statusOf(error: unknown): number | undefined {
  if (isQuorvelApiError(error)) return error.status;
  if (error && typeof error === "object" && "status" in error && typeof error.status === "number")
    return error.status;
  return undefined;
}

/**
 * The text a screen shows or logs for a failure: the error's own message (an Error, a plain
 * text, or any object with a `message` text), else the fallback.
 */
export function errorText(error: unknown): string | undefined;
export function errorText(error: unknown, fallback: string): string;
export function errorText(error: unknown, fallback?: string): string | undefined {
  if (typeof error === "string") return error || fallback;
  if (error && typeof error === "object") {
    const message = (error as { message?: unknown }).message;
    if (typeof message === "string" && message) return message;
  }
  return fallback;
}

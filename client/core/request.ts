export class QuorvelApiError extends Error {
  // Widened so that the request helpers of an area can name their own subclass.
  override readonly name: string = "QuorvelApiError";
  readonly status: number;
  readonly payload: unknown;

  constructor(message: string, status: number, payload: unknown) {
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
  /** Forms the message of every error answer instead, for operations whose text ignores the body. */
  failureText?: (response: Response) => string;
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
    ? options.failureText(response)
    : (errorField(payload) ?? options.fallbackError ?? "Request failed");
  return new QuorvelApiError(message, response.status, payload);
}

/** Sends a request and yields the parsed JSON body of a 2xx answer. */
export async function requestJson<T = unknown>(url: string, options: RequestOptions = {}): Promise<T> {
  // A network failure rejects here and reaches the caller unwrapped.
  const response = await fetch(url, buildInit(options));
  if (!response.ok) throw await failure(response, options);
  return (await response.json()) as T;
}

/** Sends a request whose 2xx answer has no body worth reading. */
export async function requestNoContent(url: string, options: RequestOptions = {}): Promise<void> {
  const response = await fetch(url, buildInit(options));
  if (!response.ok) throw await failure(response, options);
}

/** The HTTP status a failure carries: a refused answer's, or none for a failed request. */
export function statusOf(error: unknown): number | undefined {
  if (isQuorvelApiError(error)) return error.status;
  if (error && typeof error === "object" && "status" in error && typeof error.status === "number")
    return error.status;
  return undefined;
}

/** The text a screen shows for a failure: its own message, else the screen's fallback. */
export function messageOf(error: unknown, fallback: string): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === "string" && error) return error;
  return fallback;
}

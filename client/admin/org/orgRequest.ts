import { coreUrl } from "@client/core/url";

/** A core-service request of the workspace settings; a refusal fails with the body's `error` or "HTTP <status>". */
export async function orgRequest<T = Record<string, unknown>>(
  path: string,
  token: string,
  method = "GET",
  body?: unknown,
): Promise<T> {
  const headers: Record<string, string> = { Authorization: `Bearer ${token}` };
  const init: RequestInit = { method, headers, cache: "no-store" };
  if (body !== undefined) {
    headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  const response = await fetch(coreUrl(path), init);
  let parsed: Record<string, unknown> = {};
  try {
    const value: unknown = await response.json();
    if (value && typeof value === "object") parsed = value as Record<string, unknown>;
  } catch {
    // An unreadable body counts as an empty one.
  }
  if (!response.ok) {
    const error = typeof parsed.error === "string" && parsed.error ? parsed.error : `HTTP ${response.status}`;
    throw new Error(error);
  }
  return parsed as T;
}

export function messageOf(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}

import { errorField } from "@client/core/request";
import { coreRequest } from "@client/core/services";

/**
 * A core-service request of the workspace settings, never answered from a cache. A refusal raises
 * `QuorvelApiError` with the body's `error`, else "HTTP <status>"; an answer without a JSON object
 * reads as an empty one.
 */
export async function orgRequest<T = Record<string, unknown>>(
  path: string,
  token: string,
  method = "GET",
  body?: unknown,
): Promise<T> {
  const response = await coreRequest.response(path, {
    method,
    token,
    body,
    cache: "no-store",
    failureText: (answer, payload) => errorField(payload) ?? `HTTP ${answer.status}`,
  });
  const value: unknown = await response.json().catch(() => null);
  return (value && typeof value === "object" ? value : {}) as T;
}

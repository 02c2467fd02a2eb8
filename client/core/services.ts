// One request function per service. Each is bound to its service's address and carries the
// session's token, read at the moment of the call, so that callers name only the operation.
import { BASE_API_URL, CDN_BASE_URL, CHAT_API_URL } from "./endpoints";
import { type RequestOptions, requestJson, requestNoContent, requestResponse } from "./request";
import { sessionToken } from "./session";
import { bindUrlBuilder, type QueryValue, type UrlArgument, type UrlBuilder } from "./url";

/** A path on the service: one text (it may hold several levels), or the arguments of its `url`. */
export type ServicePath = string | readonly UrlArgument[];

export interface ServiceRequestOptions extends RequestOptions {
  /**
   * Absent: the session's token. A text: that token instead, for a caller that acts for a
   * session it holds itself (a workspace scope, a token just issued). null: no token at all.
   */
  token?: string | null;
  query?: Record<string, QueryValue>;
}

export interface ServiceRequest {
  /** Builds an address on the service. */
  readonly url: UrlBuilder;
  /** The parsed JSON body of a 2xx answer; a refusal raises `QuorvelApiError`. */
  json<T = unknown>(path: ServicePath, options?: ServiceRequestOptions): Promise<T>;
  /** A 2xx answer whose body is not read; a refusal raises `QuorvelApiError`. */
  noContent(path: ServicePath, options?: ServiceRequestOptions): Promise<void>;
  /** The 2xx answer itself, unread (a blob, a stream); a refusal raises `QuorvelApiError`. */
  response(path: ServicePath, options?: ServiceRequestOptions): Promise<Response>;
}

export function serviceRequest(baseUrl: string): ServiceRequest {
  const url = bindUrlBuilder(baseUrl);
  const prepare = (path: ServicePath, options: ServiceRequestOptions = {}): [string, RequestOptions] => {
    const { query, token, ...rest } = options;
    const args: UrlArgument[] = typeof path === "string" ? [path] : [...path];
    if (query) args.push({ query });
    return [url(...args), { ...rest, token: token === undefined ? sessionToken() : token }];
  };
  return {
    url,
    json: <T>(path: ServicePath, options?: ServiceRequestOptions) =>
      requestJson<T>(...prepare(path, options)),
    noContent: (path, options) => requestNoContent(...prepare(path, options)),
    response: (path, options) => requestResponse(...prepare(path, options)),
  };
}

/** Accounts, workspaces, invitations, billing, profiles, posts, files and uploads. */
export const coreRequest: ServiceRequest = serviceRequest(BASE_API_URL);
/** Channels, messages, threads, calls, boards and apps. */
export const chatRequest: ServiceRequest = serviceRequest(CHAT_API_URL);
/** The uploaded files. */
export const cdnRequest: ServiceRequest = serviceRequest(CDN_BASE_URL);

import { BASE_API_URL, CHAT_API_URL } from "./endpoints";

export type QueryValue = string | number | boolean | null | undefined;

export interface BuildUrlOptions {
  /** Percent-encode each path piece (default true). */
  encode?: boolean;
  /** Keep empty segments and pieces (default false). */
  allowEmpty?: boolean;
  /** Parse the result again and fail when it is not a URL (default true). */
  validate?: boolean;
  query?: Record<string, QueryValue>;
  hash?: string;
}

export type UrlSegment = string | null | undefined;
export type UrlArgument = UrlSegment | BuildUrlOptions;
export type UrlBuilder = (...args: UrlArgument[]) => string;

function isOptions(value: unknown): value is BuildUrlOptions {
  return typeof value === "object" && value !== null && !Array.isArray(value) && !(value instanceof Date);
}

function safeDecode(piece: string): string {
  try {
    return decodeURIComponent(piece);
  } catch {
    return piece;
  }
}

// Decoding first keeps the builder idempotent: an id that is already encoded is not encoded twice.
function encodeSegment(segment: string, allowEmpty: boolean): string {
  return segment
    .split("/")
    .filter((piece) => allowEmpty || piece !== "")
    .map((piece) => encodeURIComponent(safeDecode(piece)).replace(/%2F/g, "/"))
    .join("/");
}

function trimSlashes(text: string): string {
  return text.replace(/^\/+/, "").replace(/\/+$/, "");
}

export function buildUrl(base: string, ...args: UrlArgument[]): string {
  const last = args.length > 0 ? args[args.length - 1] : undefined;
  const options: BuildUrlOptions = isOptions(last) ? last : {};
  const rawSegments: unknown[] = isOptions(last) ? args.slice(0, -1) : args;
  const { encode = true, allowEmpty = false, validate = true, query, hash } = options;

  if (typeof base !== "string") throw new Error("Base URL must be a non-empty string");
  const trimmedBase = base.trim();
  if (trimmedBase === "") throw new Error("Base URL cannot be empty or whitespace");
  let url: URL;
  try {
    url = new URL(trimmedBase);
  } catch {
    throw new Error(`Invalid base URL: ${trimmedBase}`);
  }
  const basePath = url.pathname.replace(/\/+$/, "");

  const segments: string[] = [];
  for (const raw of rawSegments) {
    if (raw === null || raw === undefined) continue;
    if (raw === "" && !allowEmpty) continue;
    if (typeof raw !== "string") throw new Error(`Path segment must be a string, got ${typeof raw}`);
    const trimmed = raw.trim();
    if (trimmed === "" && !allowEmpty) continue;
    const bare = trimSlashes(trimmed);
    const piece = encode ? encodeSegment(bare, allowEmpty) : bare;
    if (piece === "" && !allowEmpty) continue;
    segments.push(piece);
  }

  let path = segments.length > 0 ? `${basePath}/${segments.join("/")}` : basePath;
  if (!path.startsWith("/")) path = `/${path}`;
  url.pathname = path;

  if (query) {
    for (const [key, value] of Object.entries(query)) {
      if (value === null || value === undefined) continue;
      url.searchParams.append(key, String(value));
    }
  }
  if (hash) url.hash = hash.startsWith("#") ? hash : `#${hash}`;

  const result = url.toString();
  if (validate) {
    try {
      new URL(result);
    } catch {
      throw new Error(`Generated invalid URL: ${result}`);
    }
  }
  return result;
}

export function bindUrlBuilder(base: string): UrlBuilder {
  return (...args) => buildUrl(base, ...args);
}

/** Builds an address on the core service. */
export const coreUrl: UrlBuilder = bindUrlBuilder(BASE_API_URL);
/** Builds an address on the chat service. */
export const chatUrl: UrlBuilder = bindUrlBuilder(CHAT_API_URL);

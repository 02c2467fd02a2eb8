// The page's Content-Security-Policy, written by the build beside the entry page. The shell
// sends it with every answer of its asset scheme, and the journeys' static server does too.
// It is build-time code: vite.config.ts calls it, the running client never does.

export interface PolicyEndpoints {
  baseApiUrl: string;
  baseWsUrl: string;
  chatApiUrl: string;
  chatWsUrl: string;
  cdnBaseUrl: string;
}

/** The shell's file scheme, which answers recordings only. */
const FILE_ORIGIN = "quorvel-file://localhost";

function originOf(address: string): string {
  const url = new URL(address);
  return `${url.protocol}//${url.host}`;
}

/** The socket form of a web origin: the realtime and meeting sockets live on the API hosts. */
function socketOrigin(origin: string): string {
  return origin.replace(/^http(s?):/, "ws$1:");
}

function unique(sources: string[]): string {
  return [...new Set(sources)].join(" ");
}

/**
 * Scripts only from the page's own origin, with no inline script and no eval. Styles also
 * allow inline ones: the dialogs' scroll lock and the editor add style elements at run time.
 * Images come from the page, the CDN and, for integrations' message blocks and bot avatars,
 * any https address; data: and blob: serve generated logos, call video frames and previews.
 */
export function contentSecurityPolicy(endpoints: PolicyEndpoints): string {
  const apis = [endpoints.baseApiUrl, endpoints.chatApiUrl].map(originOf);
  const cdn = originOf(endpoints.cdnBaseUrl);
  const connect = unique([
    "'self'",
    FILE_ORIGIN,
    ...apis,
    ...apis.map(socketOrigin),
    originOf(endpoints.baseWsUrl),
    originOf(endpoints.chatWsUrl),
    cdn,
  ]);
  return [
    "default-src 'none'",
    "script-src 'self'",
    "style-src 'self' 'unsafe-inline'",
    "font-src 'self'",
    `img-src ${unique(["'self'", "data:", "blob:", cdn, "https:"])}`,
    `media-src ${unique(["'self'", FILE_ORIGIN, "blob:", cdn])}`,
    `connect-src ${connect}`,
    "worker-src 'self' blob:",
    "object-src 'none'",
    "base-uri 'none'",
    "frame-ancestors 'none'",
  ].join("; ");
}

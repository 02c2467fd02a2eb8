// The addresses "Add Link" accepts: web, e-mail and phone. Anything else would put a
// script or a local file behind a link that every reader can click.

export const LINK_SCHEMES = ["http", "https", "mailto", "tel"] as const;

export const LINK_REJECTED =
  "Links can only point to web (http, https), e-mail (mailto) or phone (tel) addresses.";

export type LinkAddress = { ok: true; href: string } | { ok: false; error: string };

const SCHEME = /^([a-z][a-z0-9+.-]*):/i;
// "localhost:3000" and "example.com:8080/x" name a host and port, not a scheme.
const HOST_AND_PORT = /^[a-z0-9.-]+:\d+(?:[/?#]|$)/i;

/** The link for what the user typed, or why it is refused. Blank input is for the caller to handle. */
export function normaliseLinkAddress(input: string): LinkAddress {
  const address = input.trim();
  const scheme = SCHEME.exec(address)?.[1]?.toLowerCase();
  if (scheme && !HOST_AND_PORT.test(address)) {
    if (!(LINK_SCHEMES as readonly string[]).includes(scheme)) return { ok: false, error: LINK_REJECTED };
    const rest = address.slice(scheme.length + 1);
    if (scheme === "mailto" || scheme === "tel") {
      return rest && !/\s/.test(rest) ? { ok: true, href: address } : { ok: false, error: LINK_REJECTED };
    }
    return webAddress(address);
  }
  // A bare domain (or a scheme-relative address) is a web address.
  return webAddress(`https://${address.replace(/^\/\//, "")}`);
}

function webAddress(candidate: string): LinkAddress {
  try {
    const url = new URL(candidate);
    if (!url.hostname || /\s/.test(candidate)) return { ok: false, error: LINK_REJECTED };
    return { ok: true, href: candidate };
  } catch {
    return { ok: false, error: LINK_REJECTED };
  }
}

/**
 * Whether an address may be a link in the editor: one of the four schemes, or none at all
 * (a bare domain typed into the text, which the editor links as https).
 */
export function isAllowedLinkHref(href: string): boolean {
  // Browsers ignore white space and control characters inside a scheme ("java\nscript:").
  const compact = href.replace(/[\s\p{Cc}]/gu, "");
  const scheme = SCHEME.exec(compact)?.[1]?.toLowerCase();
  if (scheme === undefined) return !compact.includes(":") || HOST_AND_PORT.test(compact);
  return (LINK_SCHEMES as readonly string[]).includes(scheme) || HOST_AND_PORT.test(compact);
}

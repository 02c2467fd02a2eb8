// Marks for the outside services whose events arrive as app messages. Drawn here rather than
// fetched, so an app message never makes the page load anything from elsewhere.

function svg(body: string, background: string): string {
  const markup = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 40"><rect width="40" height="40" rx="8" fill="${background}"/>${body}</svg>`;
  return `data:image/svg+xml,${encodeURIComponent(markup)}`;
}

export const APP_LOGOS: Readonly<Record<string, string>> = {
  GitHub: svg(
    '<circle cx="20" cy="20" r="11" fill="#fff"/><path d="M14 27c1-4 3-5 6-5s5 1 6 5" fill="#1f2328"/><circle cx="16.5" cy="18" r="1.6" fill="#1f2328"/><circle cx="23.5" cy="18" r="1.6" fill="#1f2328"/>',
    "#1f2328",
  ),
  "Google Calendar": svg(
    '<rect x="9" y="10" width="22" height="21" rx="3" fill="#fff"/><rect x="9" y="10" width="22" height="6" rx="2" fill="#4285f4"/><text x="20" y="28" font-family="sans-serif" font-size="10" font-weight="700" text-anchor="middle" fill="#4285f4">31</text>',
    "#e8f0fe",
  ),
  Vercel: svg('<path d="M20 11 31 29H9z" fill="#fff"/>', "#000000"),
  Railway: svg(
    '<circle cx="20" cy="20" r="11" fill="none" stroke="#fff" stroke-width="2.5"/><path d="M11 17h18M10 21h20M11 25h18" stroke="#fff" stroke-width="2"/>',
    "#13111c",
  ),
};

/** Only plain web addresses are used as bot avatars. */
export function safeImageUrl(url: string | null | undefined): string | null {
  if (!url) return null;
  return /^https?:\/\//i.test(url.trim()) ? url.trim() : null;
}

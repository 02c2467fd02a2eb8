// The sidebar's open state, kept for 7 days in the cookie `sidebar_state`. The
// desktop shell's page origin keeps no cookies, so the value is mirrored in
// local storage and read from there when the cookie is absent.
const NAME = "sidebar_state";
const MAX_AGE_SECONDS = 604800;

function cookieValue(): string | null {
  for (const part of document.cookie.split(";")) {
    const [key, ...rest] = part.trim().split("=");
    if (key === NAME) return rest.join("=");
  }
  return null;
}

export function readSidebarOpen(): boolean {
  const value = cookieValue() || localStorage.getItem(NAME);
  return value !== "false";
}

export function writeSidebarOpen(open: boolean): void {
  // biome-ignore lint/suspicious/noDocumentCookie: the cookie store API is missing in the web view
  document.cookie = `${NAME}=${open}; path=/; max-age=${MAX_AGE_SECONDS}`;
  localStorage.setItem(NAME, String(open));
}

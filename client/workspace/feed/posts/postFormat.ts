// How posts and comments read: initials, the edited mark, dates and the card's excerpt.

export const EXCERPT_LENGTH = 150;

let inert: Document | undefined;

/**
 * The text of a post's HTML, cut to 150 characters and "..." when longer. The markup is parsed
 * in a document of its own (nothing in it loads or runs) and only its text is kept, so the
 * card never shows another user's markup.
 */
export function postExcerpt(html: string): string {
  inert ??= document.implementation.createHTMLDocument("");
  const root = inert.createElement("div");
  root.innerHTML = html;
  for (const hidden of root.querySelectorAll("script, style, template, noscript")) hidden.remove();
  // Block ends read as a space, so "<h1>A</h1><p>B</p>" does not become "AB".
  for (const block of root.querySelectorAll("p, h1, h2, h3, li, pre, br")) block.append(" ");
  const text = (root.textContent ?? "").replace(/\s+/g, " ").trim();
  const chars = Array.from(text);
  return chars.length > EXCERPT_LENGTH ? `${chars.slice(0, EXCERPT_LENGTH).join("")}...` : text;
}

export function personInitials(firstName: string | undefined, lastName: string | undefined): string {
  const initials = `${firstName?.trim()[0] ?? ""}${lastName?.trim()[0] ?? ""}`.toUpperCase();
  return initials || "U";
}

export function isEdited(record: { created_at: string; updated_at: string }): boolean {
  return record.updated_at !== record.created_at;
}

export function authorName(first: string, last: string): string {
  return `${first} ${last}`.trim();
}

/** "Jan 5, 2025" */
export function postDate(value: string): string {
  return new Date(value).toLocaleDateString("en-US", { month: "short", day: "numeric", year: "numeric" });
}

/** "Jan 5, 2025, 3:07 PM" */
export function postDateTime(value: string): string {
  return new Date(value).toLocaleString("en-US", {
    month: "short",
    day: "numeric",
    year: "numeric",
    hour: "numeric",
    minute: "2-digit",
  });
}

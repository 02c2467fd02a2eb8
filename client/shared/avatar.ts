// Avatar colours and the name and initials rules shared by every list of people.

export type AvatarTone = "person" | "self" | "bot" | "app";
export interface AvatarColours {
  background: string;
  color: string;
}

const PALETTE = ["#2b2b2b", "#3d5cc4", "#8a8a8a", "#5c5c5c", "#d9531a", "#2e49a8"];

/** hash × 31 + code unit over a text, kept as an unsigned 32-bit number. */
export function hash31(text: string): number {
  let hash = 0;
  for (let i = 0; i < text.length; i++) hash = (Math.imul(hash, 31) + text.charCodeAt(i)) >>> 0;
  return hash;
}

export function avatarStyle(
  userId: string,
  currentUserId?: string | null,
  tone: AvatarTone = "person",
): AvatarColours {
  if (tone === "self" || (currentUserId && userId === currentUserId))
    return { background: "#3f3f46", color: "#ffffff" };
  if (tone === "bot") return { background: "#040404", color: "#f6641f" };
  if (tone === "app") return { background: "#1f2328", color: "#ffffff" };
  return { background: PALETTE[hash31(userId) % PALETTE.length], color: "#ffffff" };
}

/** The first letters of the first two words, else the first two characters, upper-cased. */
export function initialsOf(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  if (words.length >= 2) return (words[0][0] + words[1][0]).toUpperCase();
  return name.trim().slice(0, 2).toUpperCase();
}

export interface PersonName {
  firstName?: string | null;
  lastName?: string | null;
  email?: string | null;
}

/** First and last name joined by a blank and trimmed; empty when neither is set. */
export function fullNameOf(person: PersonName): string {
  return `${person.firstName ?? ""} ${person.lastName ?? ""}`.trim();
}

/**
 * What a nameless person is shown by: the e-mail's local part (the chat's people lists), or the
 * whole address (the boards, the workspace and channel settings, and the workspace screen's
 * sidebar, switcher and profile menu, which never shorten one).
 */
export type EmailFallback = "local-part" | "address";

/** The name a person is shown by: the full name, else the e-mail's local part, else the e-mail. */
export function displayName(person: PersonName, email: EmailFallback = "local-part"): string {
  const full = fullNameOf(person);
  if (full) return full;
  const address = person.email ?? "";
  return (email === "local-part" && address.split("@")[0]) || address;
}

// Who wrote a message, as the list shows it: the name, the initials and the avatar tone.

import type { AvatarTone } from "@client/shared/avatar";
import type { ChatMessage } from "@client/shared/records";
import type { UserRecord } from "@client/shared/userCache";

type Author = Pick<ChatMessage, "userId" | "isBot" | "botName">;
type KnownUser = Pick<UserRecord, "fullName" | "firstName" | "lastName"> | undefined;

function firstLetters(name: string): string {
  return name
    .trim()
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((word) => word[0])
    .join("")
    .toUpperCase();
}

export function authorName(message: Author, currentUserId: string | null, user: KnownUser): string {
  if (message.isBot) return message.botName || "App";
  if (!message.userId) return "Unknown User";
  if (message.userId === currentUserId) return "You";
  return user?.fullName || message.userId.slice(0, 8);
}

export function authorInitials(message: Author, user: KnownUser): string {
  if (message.isBot) return firstLetters(message.botName ?? "") || "AP";
  return personInitials(message.userId, user);
}

/** First and last initials, else two letters of the first name, else of the id; "UN" without an id. */
export function personInitials(userId: string, user: KnownUser): string {
  if (!userId) return "UN";
  const first = user?.firstName?.trim() ?? "";
  const last = user?.lastName?.trim() ?? "";
  if (first && last) return (first[0] + last[0]).toUpperCase();
  if (first) return first.slice(0, 2).toUpperCase();
  return userId.slice(0, 2).toUpperCase();
}

export function authorTone(message: Author): AvatarTone {
  return message.isBot ? "app" : "person";
}

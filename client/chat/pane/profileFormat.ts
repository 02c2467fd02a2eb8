// Dates and times of the profile panel, all in en-US.

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

const SHORT_DATE = new Intl.DateTimeFormat("en-US", { month: "short", day: "numeric" });
const LONG_DATE = new Intl.DateTimeFormat("en-US", { month: "long", day: "numeric", year: "numeric" });

/** "Just now", "5m ago", "3h ago", "2d ago" up to a week, then "Mar 4". */
export function relativeTime(at: number, now: number = Date.now()): string {
  const elapsed = now - at;
  if (elapsed < MINUTE) return "Just now";
  if (elapsed < HOUR) return `${Math.floor(elapsed / MINUTE)}m ago`;
  if (elapsed < DAY) return `${Math.floor(elapsed / HOUR)}h ago`;
  const days = Math.floor(elapsed / DAY);
  if (days <= 7) return `${days}d ago`;
  return SHORT_DATE.format(new Date(at));
}

/** "March 4, 2025", or null for a missing or unreadable date. */
export function longDate(value: string | number | null | undefined): string | null {
  if (value === null || value === undefined || value === "") return null;
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? null : LONG_DATE.format(date);
}

/** The zone's long en-US name ("Central European Standard Time"), else the zone id. */
export function timezoneName(zone: string, now: number = Date.now()): string {
  try {
    const parts = new Intl.DateTimeFormat("en-US", { timeZone: zone, timeZoneName: "long" }).formatToParts(
      now,
    );
    return parts.find((part) => part.type === "timeZoneName")?.value ?? zone;
  } catch {
    return zone;
  }
}

/** The time in a zone on a 12-hour clock ("3:05 PM"); null when the zone is not valid. */
export function localTimeIn(zone: string, now: number = Date.now()): string | null {
  try {
    return new Intl.DateTimeFormat("en-US", {
      timeZone: zone,
      hour: "numeric",
      minute: "2-digit",
      hour12: true,
    }).format(now);
  } catch {
    return null;
  }
}

/** Profile initials: first and last name, else the e-mail's first letter, else "?". */
export function profileInitials(user: { firstName?: string; lastName?: string; email?: string }): string {
  const first = user.firstName?.trim() ?? "";
  const last = user.lastName?.trim() ?? "";
  if (first && last) return (first[0] + last[0]).toUpperCase();
  const email = user.email?.trim() ?? "";
  return email ? email[0].toUpperCase() : "?";
}

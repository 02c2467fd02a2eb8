// Pure helpers of the attachment views: sizes, kinds, waveform heights, safe addresses.

const UNITS = ["B", "KB", "MB", "GB"];

/** "0 B", "1.5 KB", "2 MB": powers of 1024, two decimals at most. */
export function formatFileSize(bytes: number): string {
  if (!bytes || bytes <= 0 || !Number.isFinite(bytes)) return "0 B";
  const power = Math.min(UNITS.length - 1, Math.floor(Math.log(bytes) / Math.log(1024)));
  const value = Math.round((bytes / 1024 ** power) * 100) / 100;
  return `${value} ${UNITS[power]}`;
}

export type FileIconKind = "image" | "video" | "audio" | "archive" | "document" | "file";

export function fileIconKind(contentType: string | undefined | null): FileIconKind {
  const type = (contentType ?? "").toLowerCase();
  if (type.startsWith("image/")) return "image";
  if (type.startsWith("video/")) return "video";
  if (type.startsWith("audio/")) return "audio";
  if (type.includes("zip") || type.includes("compressed")) return "archive";
  if (["pdf", "document", "text", "msword", "officedocument"].some((word) => type.includes(word)))
    return "document";
  return "file";
}

/** The address when it is http or https, else null: nothing else is downloaded, played or opened. */
export function httpUrl(url: string | null | undefined): string | null {
  if (!url) return null;
  try {
    const parsed = new URL(url, typeof window === "undefined" ? undefined : window.location.href);
    return parsed.protocol === "http:" || parsed.protocol === "https:" ? parsed.href : null;
  } catch {
    return null;
  }
}

export const WAVEFORM_BARS = 48;
export const BAR_WIDTH = 2.5;
export const BAR_GAP = 3;

const STATIC_FACTORS = [
  0.3, 0.5, 0.4, 0.7, 0.6, 0.8, 0.5, 0.4, 0.6, 0.7, 0.5, 0.8, 0.6, 0.4, 0.5, 0.7, 0.6, 0.4, 0.5, 0.6, 0.7,
  0.5, 0.6, 0.8, 0.6, 0.4, 0.5, 0.7, 0.5, 0.6, 0.4, 0.6, 0.7, 0.5, 0.8, 0.6, 0.4, 0.5, 0.6, 0.7, 0.5, 0.4,
  0.6, 0.7, 0.5, 0.6, 0.4, 0.7,
];

/** Height of bar `index` of the resting waveform. */
export function staticBarHeight(index: number, canvasHeight: number): number {
  return 3 + 0.55 * canvasHeight * STATIC_FACTORS[index % STATIC_FACTORS.length];
}

/** Height of bar `index` while playing, from the analyser's frequency bins. */
export function liveBarHeight(index: number, bins: ArrayLike<number>, canvasHeight: number): number {
  const value = bins[Math.floor((index / WAVEFORM_BARS) * bins.length)] ?? 0;
  return Math.max(3, (value / 255) ** 0.7 * 0.9 * canvasHeight);
}

/** Minutes and two-digit seconds; "0:00" for an unknown value. */
export function formatClock(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return "0:00";
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

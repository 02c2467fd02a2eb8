import { hash31 } from "@client/shared/avatar";

export const ORG_TILE_COLOURS = ["#040404", "#5c5c5c", "#3d5cc4", "#1e9e63", "#f6641f"];

/** The first letters of the first two words, else the first two characters, upper case. */
export function orgInitials(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  if (words.length >= 2) return (words[0][0] + words[1][0]).toUpperCase();
  return name.trim().slice(0, 2).toUpperCase();
}

/** A tile's colour: its place in the list, else a hash of the workspace. */
export function orgTileColour(position: number | null, org: { id?: string; name?: string }): string {
  if (position !== null) return ORG_TILE_COLOURS[position % ORG_TILE_COLOURS.length];
  const key = org.id || org.name || "organization";
  return ORG_TILE_COLOURS[hash31(key) % ORG_TILE_COLOURS.length];
}

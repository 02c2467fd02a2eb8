// Small rules about the composer's text that need no editor.
import { channelDisplayName } from "../normalize";
import type { Channel } from "../types";

let inert: Document | undefined;

/** The text a reader would see, one line per top-level block; "" for an empty paragraph. */
export function plainTextOf(html: string): string {
  if (!html) return "";
  // Parsed in a document of its own: nothing in it loads or runs.
  inert ??= document.implementation.createHTMLDocument("");
  const root = inert.createElement("div");
  root.innerHTML = html;
  return [...root.childNodes].map((node) => node.textContent ?? "").join("\n");
}

export type ComposerChannel = Pick<Channel, "name" | "isDm" | "dmOtherUserName" | "dmOtherUserEmail">;

export function composerPlaceholder(channel: ComposerChannel): string {
  if (!channel.isDm) return `Message #${channel.name}`;
  return `Message ${channelDisplayName(channel as Channel)}`;
}

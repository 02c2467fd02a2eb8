// The composer's placeholder, which names the channel.

import { type Channel, channelDisplayName } from "@client/shared/records";

export type ComposerChannel = Pick<Channel, "name" | "isDm" | "dmOtherUserName" | "dmOtherUserEmail">;

export function composerPlaceholder(channel: ComposerChannel): string {
  if (!channel.isDm) return `Message #${channel.name}`;
  return `Message ${channelDisplayName(channel as Channel)}`;
}

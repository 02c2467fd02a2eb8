// Which channel the workspace screen shows: the default, a stale selection's fallback,
// and whether the selected channel's timeline opens or closes. Pure; the controller
// carries out what it decides.
import type { PageAttention } from "@client/core/attention";
import { type Channel, isAssistantChannel } from "@client/shared/records";

/** What the address selects: a channel, or one of the workspace views. */
export interface WorkspaceSelection {
  channelId: string | null;
  view: string | null;
}

export type SelectionTarget = { channelId: string } | { view: string };

// Views that keep "general" from being chosen.
const WORKSPACE_VIEWS = new Set(["home", "activity", "tasks", "files", "apps", "app", "invites"]);

export interface ChannelChoiceInput {
  channels: readonly Channel[];
  hasLoadedChannels: boolean;
  selection: WorkspaceSelection;
  /** A token, a user, an accessible workspace and no session transition. */
  canOpen: boolean;
  /** A timeline is open in the channel store. */
  timelineOpen: boolean;
}

export interface ChannelChoice {
  /** The selection moves here; null keeps it. */
  select: SelectionTarget | null;
  /** The selected channel is not in the loaded list and is dropped. */
  staleChannelId: string | null;
  /** The channel whose timeline is shown (opened unless it already is). */
  show: Channel | null;
  /** Nothing is selected: the open timeline closes. */
  closeTimeline: boolean;
}

function isGeneral(channel: Channel): boolean {
  return channel.name.toLowerCase() === "general";
}

/** Where a dropped selection goes: "general", else the first regular channel, else home. */
export function fallbackTarget(channels: readonly Channel[], except?: string): SelectionTarget {
  const candidates = channels.filter((c) => c.id !== except);
  const general = candidates.find(isGeneral);
  if (general) return { channelId: general.id };
  const other = candidates.find((c) => !c.isDm && !isAssistantChannel(c));
  if (other) return { channelId: other.id };
  return { view: "home" };
}

/**
 * The channel the user is reading, null when none is: the selected channel counts as read
 * only while its timeline is what the main area shows, in a visible window with the focus.
 */
export function readingChannelId(selection: WorkspaceSelection, attention: PageAttention): string | null {
  if (!selection.channelId || !attention.focused || !attention.visible) return null;
  if (selection.view !== null && WORKSPACE_VIEWS.has(selection.view)) return null;
  return selection.channelId;
}

export function selectionOf(target: SelectionTarget): WorkspaceSelection {
  return "channelId" in target
    ? { channelId: target.channelId, view: null }
    : { channelId: null, view: target.view };
}

/** Decides the selection and the open timeline for the current channel list and address. */
export function chooseChannel(input: ChannelChoiceInput): ChannelChoice {
  const { channels, hasLoadedChannels, canOpen } = input;
  let selection = input.selection;
  let select: SelectionTarget | null = null;
  let staleChannelId: string | null = null;

  const viewSelected = selection.view !== null && WORKSPACE_VIEWS.has(selection.view);
  if (!selection.channelId && !viewSelected) {
    const general = channels.find(isGeneral);
    if (general) select = { channelId: general.id };
  } else if (
    selection.channelId &&
    hasLoadedChannels &&
    !channels.some((c) => c.id === selection.channelId)
  ) {
    staleChannelId = selection.channelId;
    select = fallbackTarget(channels);
  }
  if (select) selection = selectionOf(select);

  const selected = selection.channelId ? channels.find((c) => c.id === selection.channelId) : undefined;
  return {
    select,
    staleChannelId,
    show: selected && canOpen ? selected : null,
    // A stale selection's timeline is closed as part of dropping it.
    closeTimeline: !selection.channelId && input.timelineOpen && staleChannelId === null,
  };
}

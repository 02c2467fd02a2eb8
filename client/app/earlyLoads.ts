// The workspace screen's first reads, sent as the client starts: the access check, the channel
// list and the first page of the channel the screen will open, side by side instead of one
// after the other behind the screen's download. The screen's own requests take these answers
// (client/core/earlyAnswers.ts); an answer nobody takes is dropped. Small on purpose, since
// the first screen's script carries it.
import { checkAccess } from "@client/core/access";
import { askEarly, dropEarly } from "@client/core/earlyAnswers";
import { needsWorkspaceSelection, readSessionToken, tokenOrgId } from "@client/core/session";
import { onSessionEnd } from "@client/core/sessionFlow";
import { chatUrl } from "@client/core/url";

interface ListedChannel {
  id?: unknown;
  name?: unknown;
  is_dm?: unknown;
  org_id?: unknown;
}

/**
 * The channel the screen opens without a channel in the address: "general" of the workspace.
 * Other cases (no such channel) are left to the screen's own choice.
 */
export function defaultChannelId(channels: readonly ListedChannel[], orgId: string): string | null {
  const general = channels.find(
    (c) =>
      !c.is_dm &&
      typeof c.name === "string" &&
      c.name.toLowerCase() === "general" &&
      (c.org_id === undefined || String(c.org_id) === orgId),
  );
  return general && (typeof general.id === "string" || typeof general.id === "number")
    ? String(general.id)
    : null;
}

/** The address's selection when the workspace screen is what it shows; null otherwise. */
export function startSelection(
  location: Pick<Location, "pathname" | "search">,
): { channelId: string | null } | null {
  if (location.pathname !== "/") return null;
  const search = new URLSearchParams(location.search);
  if (search.get("inviteToken") || search.get("createOrg")) return null;
  const view = search.get("view");
  if (view) return null;
  return { channelId: search.get("channelId") || null };
}

async function firstPage(token: string, orgId: string, addressed: string | null): Promise<void> {
  const list = askEarly(chatUrl("channels"), token);
  let channelId = addressed;
  if (!channelId) {
    const answer = await list;
    const body = (await answer?.json().catch(() => null)) as { channels?: ListedChannel[] } | null;
    channelId = Array.isArray(body?.channels) ? defaultChannelId(body.channels, orgId) : null;
  }
  if (channelId && readSessionToken() === token)
    void askEarly(chatUrl("channels", channelId, "bootstrap"), token);
}

/**
 * Sends the signed-in start's first reads at once, and starts the screen's own download
 * (`preloadScreen`) beside them; nothing for other screens.
 */
export function startEarlyLoads(
  location: Pick<Location, "pathname" | "search"> = window.location,
  preloadScreen: () => void = () => undefined,
): void {
  const selection = startSelection(location);
  const token = readSessionToken();
  if (!selection || !token || needsWorkspaceSelection()) return;
  const orgId = tokenOrgId(token);
  if (!orgId) return;
  preloadScreen();
  onSessionEnd(dropEarly);
  void checkAccess();
  void firstPage(token, orgId, selection.channelId);
}

// The Apps screen's rules without React: route groups, summaries, selections,
// the route chosen after a save, and the completion of a provider's return.
import type { Installation, OutsideResource, Subscription } from "./api";
import { LIMITED_RESOURCES, PROVIDERS, type ProviderKey, providerInfo } from "./providers";

export interface RouteGroup {
  key: string;
  routeId: string | null;
  legacy: boolean;
  channelId: string;
  channelName: string;
  resourceIds: string[];
  resourceNames: string[];
  events: string[];
  canManage: boolean;
  subscriptions: Subscription[];
}

export function routeGroups(inst: Installation, channels: { id: string; name: string }[]): RouteGroup[] {
  const groups = new Map<string, RouteGroup>();
  for (const sub of inst.subscriptions) {
    const key = sub.routeId
      ? sub.routeId
      : inst.provider === "trello"
        ? `legacy:${sub.channelId}:${sub.externalResourceId}`
        : `legacy:${sub.channelId}`;
    let group = groups.get(key);
    if (!group) {
      group = {
        key,
        routeId: sub.routeId,
        legacy: !sub.routeId,
        channelId: sub.channelId,
        channelName: channels.find((c) => c.id === sub.channelId)?.name ?? "channel",
        resourceIds: [],
        resourceNames: [],
        events: sub.events,
        canManage: true,
        subscriptions: [],
      };
      groups.set(key, group);
    }
    group.resourceIds.push(sub.externalResourceId);
    group.resourceNames.push(sub.externalResourceName);
    group.canManage &&= sub.canManage;
    group.subscriptions.push(sub);
  }
  return [...groups.values()];
}

export function resourceSummary(names: string[]): string {
  if (names.length === 0) return "No resources";
  return names.length === 1 ? names[0] : `${names.length} resources`;
}

export function eventSummary(events: string[]): string {
  if (events.length === 0) return "No events";
  return events.length === 1 ? events[0] : `${events.length} events`;
}

export function routeCount(n: number): string {
  return `${n} ${n === 1 ? "route" : "routes"}`;
}

/** Unticking the last event does nothing: an event set is never empty. */
export function toggleEvent(selected: string[], id: string): string[] {
  if (!selected.includes(id)) return [...selected, id];
  return selected.length === 1 ? selected : selected.filter((e) => e !== id);
}

/** Google Drive and Calendar: at most five resources; a sixth box does nothing. */
export function toggleResource(provider: ProviderKey, selected: string[], id: string): string[] {
  if (selected.includes(id)) return selected.filter((r) => r !== id);
  const limited = provider === "google_drive" || provider === "google_calendar";
  if (limited && selected.length >= LIMITED_RESOURCES) return selected;
  return [...selected, id];
}

/** GitHub, Vercel and Railway's "All" box: all resources, or none once all are chosen. */
export function toggleAllResources(selected: string[], all: string[]): string[] {
  return all.every((id) => selected.includes(id)) ? [] : [...all];
}

/** Trello lists: the empty set means all lists. */
export function toggleTrelloList(selected: string[], all: string[], id: string): string[] {
  const current = selected.length === 0 ? all : selected;
  const next = current.includes(id) ? current.filter((l) => l !== id) : [...current, id];
  return all.every((l) => next.includes(l)) ? [] : next;
}

export function trelloListSummary(selected: string[]): string {
  return selected.length === 0 ? "All lists" : `${selected.length} selected`;
}

/** The route a save lands on: the edited one, else a new one, else the first. */
export function chooseRoute(
  inst: Installation,
  channelId: string,
  savedResourceIds: string[],
  before: Set<string>,
  preferred: string | null,
): string | null {
  const ids = inst.subscriptions
    .filter((s) => s.routeId && s.channelId === channelId && savedResourceIds.includes(s.externalResourceId))
    .map((s) => s.routeId as string);
  if (ids.length === 0) return null;
  if (preferred && ids.includes(preferred)) return preferred;
  return ids.find((id) => !before.has(id)) ?? ids[0];
}

/** The ids subscriptions name for the saved selection (Drive sends keys, Trello a board). */
export function savedResourceIds(
  provider: ProviderKey,
  selected: string[],
  resources: OutsideResource[],
  board: string | null,
): string[] {
  if (provider === "trello") return board ? [board] : [];
  if (provider === "google_drive")
    return selected.map((key) => resources.find((r) => r.sendId === key)?.id ?? key);
  return selected;
}

export interface Completion {
  provider: ProviderKey;
  /** The complete-install body; none when nothing may be sent. */
  body: Record<string, string> | null;
  /** Shown at once: the provider returned without an authorisation (see `notConnectedText`). */
  error?: string;
  /** The address without the callback parameters. */
  cleanUrl: string;
}

interface StateStore {
  getItem(key: string): string | null;
}

// Parameters each provider's return carries, removed once handled.
const REMOVED: Record<ProviderKey, string[]> = {
  github: ["installation_id", "setup_action", "state"],
  google_drive: ["code", "scope", "state", "authuser", "prompt", "error", "error_description"],
  google_calendar: ["code", "scope", "state", "authuser", "prompt", "error", "error_description"],
  vercel: ["code", "scope", "state", "error", "error_description"],
  railway: ["code", "scope", "state", "error", "error_description"],
  trello: ["trelloState"],
};

function cleaned(url: URL, provider: ProviderKey): string {
  const next = new URL(url.href);
  for (const name of REMOVED[provider]) next.searchParams.delete(name);
  if (provider === "trello") next.hash = "";
  return next.pathname + next.search + next.hash;
}

/** The OAuth provider this window started with `state`, if any. */
function oauthProviderOf(state: string | null, store: StateStore): ProviderKey | undefined {
  return PROVIDERS.find(
    (p) => p.key !== "github" && p.key !== "trello" && !!state && store.getItem(p.installStateKey) === state,
  )?.key;
}

/**
 * A sentence for a provider's refusal code ("access_denied" and the like): the person
 * reads which app was not connected and why, never the bare code.
 */
export function notConnectedText(provider: ProviderKey, code: string): string {
  const reason =
    code === "access_denied"
      ? "access was denied"
      : code.trim()
        ? code.trim().replace(/[_-]+/g, " ")
        : "the authorisation did not finish";
  return `${providerInfo(provider).name} was not connected: ${reason}.`;
}

/**
 * The provider whose return the address carries, if any. A callback is completed only
 * with the state this window stored when it started that provider's connection: a
 * crafted link cannot complete an installation for whoever happens to be signed in.
 */
export function completionFor(href: string, store: StateStore): Completion | null {
  const url = new URL(href);
  const q = url.searchParams;
  if (q.has("installation_id")) {
    const stored = store.getItem(providerInfo("github").installStateKey);
    const action = q.get("setup_action");
    const state = q.get("state") ?? stored;
    const ok =
      (!action || action === "install" || action === "update") && state && (!stored || stored === state);
    // GitHub may return without our stored state (an installation begun on its site);
    // the service then accepts only a state it issued to this user.
    const body = ok ? { state: state as string, installationId: q.get("installation_id") as string } : null;
    return { provider: "github", body, cleanUrl: cleaned(url, "github") };
  }
  if (q.has("trelloState")) {
    const stored = store.getItem(providerInfo("trello").installStateKey);
    const fragment = new URLSearchParams(url.hash.replace(/^#/, ""));
    const matches = !!stored && q.get("trelloState") === stored;
    const error = fragment.get("error");
    const token = fragment.get("token");
    return {
      provider: "trello",
      body: matches && token && !error ? { state: stored, token } : null,
      error: error === null ? undefined : notConnectedText("trello", error),
      cleanUrl: cleaned(url, "trello"),
    };
  }
  // The OAuth providers return `code` and `state`, or `error` and `state` when refused
  // (the person pressed "Deny").
  const oauth = q.has("state") ? oauthProviderOf(q.get("state"), store) : undefined;
  if (oauth && q.has("error"))
    return {
      provider: oauth,
      body: null,
      error: notConnectedText(oauth, q.get("error") ?? ""),
      cleanUrl: cleaned(url, oauth),
    };
  if (oauth && q.has("code"))
    return {
      provider: oauth,
      body: { state: q.get("state") as string, code: q.get("code") as string },
      cleanUrl: cleaned(url, oauth),
    };
  return null;
}

/** Destination channels: no direct messages, and not the assistant's channel. */
export function destinationChannels<C extends { name: string; isDm: boolean }>(channels: C[]): C[] {
  return channels.filter((c) => !c.isDm && c.name.toLowerCase() !== "assistant");
}

/** Only https, or http to a loopback address (the stand-ins), may take the window away. */
export function isSafeInstallUrl(value: string): boolean {
  try {
    const url = new URL(value);
    if (url.protocol === "https:") return true;
    return url.protocol === "http:" && ["127.0.0.1", "localhost", "[::1]"].includes(url.hostname);
  } catch {
    return false;
  }
}

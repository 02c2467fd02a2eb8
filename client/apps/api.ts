// The chat service's app operations: the catalogue, connections, outside resources and routes.
import { CHAT_API_URL } from "@client/core/endpoints";
import { errorField } from "@client/core/request";
import { type ServiceRequest, serviceRequest } from "@client/core/services";
import { type ProviderInfo, type ProviderKey, providerInfo } from "./providers";

export interface CatalogEntry {
  provider: ProviderKey;
  configured: boolean;
  description?: string;
}

export interface Subscription {
  id: string;
  routeId: string | null;
  channelId: string;
  externalResourceId: string;
  externalResourceName: string;
  events: string[];
  canManage: boolean;
}

export interface Installation {
  id: string;
  provider: ProviderKey;
  canManage: boolean;
  externalAccountLogin?: string;
  subscriptions: Subscription[];
}

/** One outside resource as the screen shows it, whatever its provider called the fields. */
export interface OutsideResource {
  /** The id subscriptions name. */
  id: string;
  /** What a save sends: the id, or Google Drive's resource key. */
  sendId: string;
  name: string;
  detail: string;
  lists?: { id: string; name: string }[];
}

export type SaveBody = Record<string, unknown> & {
  installationId: string;
  channelId: string;
  events: string[];
};

type Raw = Record<string, unknown>;
const text = (value: unknown): string => (value === undefined || value === null ? "" : String(value));

// Each provider names its resources' fields its own way; they are read once, here.
export function normalizeResource(provider: ProviderKey, raw: Raw): OutsideResource {
  switch (provider) {
    case "github":
      return {
        id: text(raw.id),
        sendId: text(raw.id),
        name: text(raw.full_name),
        detail: raw.private ? "Private" : "",
      };
    case "google_drive":
      return {
        id: text(raw.id),
        sendId: text(raw.resourceKey ?? raw.id),
        name: text(raw.name),
        detail: raw.kind === "shared_drive" ? "Shared drive" : "Folder",
      };
    case "google_calendar":
      return {
        id: text(raw.id),
        sendId: text(raw.id),
        name: text(raw.summary),
        detail: raw.primary ? "Primary" : "",
      };
    case "vercel":
      return { id: text(raw.id), sendId: text(raw.id), name: text(raw.name), detail: text(raw.teamName) };
    case "railway":
      return {
        id: text(raw.id),
        sendId: text(raw.id),
        name: text(raw.name),
        detail: text(raw.workspaceName),
      };
    case "trello":
      return {
        id: text(raw.id),
        sendId: text(raw.id),
        name: text(raw.name),
        detail: "",
        lists: Array.isArray(raw.lists)
          ? (raw.lists as Raw[]).map((l) => ({ id: text(l.id), name: text(l.name) }))
          : [],
      };
  }
}

/** The six operations of one provider, under generic names. */
export interface ProviderOps {
  createInstallUrl(): Promise<{ installUrl: string; state: string }>;
  completeInstall(body: Record<string, string>): Promise<Installation>;
  listResources(installationId: string): Promise<OutsideResource[]>;
  saveSubscriptions(body: SaveBody): Promise<Installation>;
  deleteSubscription(subscriptionId: string): Promise<void>;
  deleteRoute(routeId: string): Promise<void>;
}

function providerOps(service: ServiceRequest, p: ProviderInfo): ProviderOps {
  const base = ["apps", p.segment] as const;
  return {
    createInstallUrl: () =>
      service.json([...base, "install-url"], {
        method: "POST",
        fallbackError: `Failed to start ${p.name} installation`,
      }),
    completeInstall: (body) =>
      service.json([...base, "complete"], {
        method: "POST",
        body,
        fallbackError: `Failed to finish ${p.name} installation`,
      }),
    listResources: async (installationId) => {
      const answer = await service.json<Raw>([...base, "installations", installationId, p.resources], {
        fallbackError: p.resourceFallback,
      });
      const list = Array.isArray(answer[p.resources]) ? (answer[p.resources] as Raw[]) : [];
      return list.map((raw) => normalizeResource(p.key, raw));
    },
    saveSubscriptions: (body) =>
      service.json([...base, "subscriptions"], {
        method: "POST",
        body,
        fallbackError: `Failed to save ${p.name} subscriptions`,
      }),
    deleteSubscription: (id) =>
      service.noContent([...base, "subscriptions", id], {
        method: "DELETE",
        fallbackError: `Failed to remove ${p.name} subscription`,
      }),
    deleteRoute: (id) =>
      service.noContent([...base, "routes", id], {
        method: "DELETE",
        fallbackError: `Failed to remove ${p.name} route`,
      }),
  };
}

export function createAppsApi(baseUrl: string) {
  const service = serviceRequest(baseUrl);
  const ops = Object.fromEntries(
    (["github", "google_drive", "google_calendar", "vercel", "railway", "trello"] as const).map((k) => [
      k,
      providerOps(service, providerInfo(k)),
    ]),
  ) as Record<ProviderKey, ProviderOps>;
  const named = (o: ProviderOps, x: string, list: string) => ({
    [`create${x}InstallUrl`]: o.createInstallUrl,
    [`complete${x}Install`]: o.completeInstall,
    [list]: o.listResources,
    [`save${x}Subscriptions`]: o.saveSubscriptions,
    [`delete${x}Subscription`]: o.deleteSubscription,
    [`delete${x}Route`]: o.deleteRoute,
  });
  return {
    buildAppsUrl: service.url,
    ops,
    listCatalog: async (): Promise<CatalogEntry[]> =>
      (
        await service.json<{ apps?: CatalogEntry[] }>(["apps", "catalog"], {
          fallbackError: "Failed to load app catalog",
        })
      ).apps ?? [],
    listInstallations: async (): Promise<Installation[]> =>
      (
        await service.json<{ installations?: Installation[] }>(["apps", "installations"], {
          fallbackError: "Failed to load app installations",
        })
      ).installations ?? [],
    /** A refusal keeps its status and reads the body's `error`, else "HTTP n". */
    removeInstallation: (installationId: string): Promise<void> =>
      service.noContent(["apps", "installations", installationId], {
        method: "DELETE",
        failureText: (answer, payload) => errorField(payload) ?? `HTTP ${answer.status}`,
      }),
    ...named(ops.github, "GitHub", "listGitHubRepositories"),
    ...named(ops.google_drive, "GoogleDrive", "listGoogleDriveResources"),
    ...named(ops.google_calendar, "GoogleCalendar", "listGoogleCalendars"),
    ...named(ops.vercel, "Vercel", "listVercelProjects"),
    ...named(ops.railway, "Railway", "listRailwayProjects"),
    ...named(ops.trello, "Trello", "listTrelloBoards"),
  };
}

export type AppsApi = ReturnType<typeof createAppsApi>;

export const appsApi: AppsApi = createAppsApi(CHAT_API_URL);

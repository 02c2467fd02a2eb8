// The six outside services the Apps screen connects, with their texts and event types.

export type ProviderKey = "github" | "google_drive" | "google_calendar" | "vercel" | "railway" | "trello";

export interface ProviderInfo {
  key: ProviderKey;
  name: string;
  /** The path segment of the chat service's operations. */
  segment: string;
  /** The last path segment, and result field, of the resource listing. */
  resources: string;
  resourceFallback: string;
  installStateKey: string;
  events: ReadonlyArray<readonly [id: string, label: string]>;
  description: string;
  subtitle: string;
  emptyDescription: string;
  resourcesLabel: string;
  loadingText: string;
}

const drive = "google.workspace.drive";

export const PROVIDERS: readonly ProviderInfo[] = [
  {
    key: "github",
    name: "GitHub",
    segment: "github",
    resources: "repositories",
    resourceFallback: "Failed to load GitHub repositories",
    installStateKey: "quorvel.github.installState",
    events: [
      ["push", "Push"],
      ["pull_request", "Pull requests"],
      ["issues", "Issues"],
    ],
    description: "Send repository activity into Quorvel channels.",
    subtitle: "Route repository activity into channels.",
    emptyDescription: "Once connected, choose repositories, events, and a channel.",
    resourcesLabel: "Repositories",
    loadingText: "Loading repositories",
  },
  {
    key: "google_drive",
    name: "Google Drive",
    segment: "google-drive",
    resources: "resources",
    resourceFallback: "Failed to load Google Drive resources",
    installStateKey: "quorvel.googleDrive.installState",
    events: [
      [`${drive}.file.v3.added`, "Added"],
      [`${drive}.file.v3.moved`, "Moved"],
      [`${drive}.file.v3.contentChanged`, "Updated"],
      [`${drive}.file.v3.renamed`, "Renamed"],
      [`${drive}.file.v3.trashed`, "Trashed"],
      [`${drive}.file.v3.untrashed`, "Restored"],
      [`${drive}.file.v3.deleted`, "Deleted"],
      [`${drive}.comment.v3.created`, "Comment added"],
      [`${drive}.comment.v3.edited`, "Comment edited"],
    ],
    description: "Send Google Drive activity into Quorvel channels.",
    subtitle: "Route Drive resource activity into channels.",
    emptyDescription: "Once connected, choose folders or shared drives, events, and a channel.",
    resourcesLabel: "Folders and shared drives",
    loadingText: "Loading Drive resources",
  },
  {
    key: "google_calendar",
    name: "Google Calendar",
    segment: "google-calendar",
    resources: "calendars",
    resourceFallback: "Failed to load Google calendars",
    installStateKey: "quorvel.googleCalendar.installState",
    events: [
      ["created", "Created"],
      ["updated", "Updated"],
      ["cancelled", "Cancelled"],
    ],
    description: "Send Google Calendar activity into Quorvel channels.",
    subtitle: "Route calendar event changes into channels.",
    emptyDescription: "Once connected, choose calendars, events, and a channel.",
    resourcesLabel: "Calendars",
    loadingText: "Loading calendars",
  },
  {
    key: "vercel",
    name: "Vercel",
    segment: "vercel",
    resources: "projects",
    resourceFallback: "Failed to load Vercel projects",
    installStateKey: "quorvel.vercel.installState",
    events: [
      ["deployment.created", "Created"],
      ["deployment.ready", "Ready"],
      ["deployment.error", "Failed"],
      ["deployment.canceled", "Canceled"],
      ["deployment.promoted", "Promoted"],
    ],
    description: "Send Vercel deployment activity into Quorvel channels.",
    subtitle: "Route deployment activity into channels.",
    emptyDescription: "Once connected, choose projects, deployment events, and a channel.",
    resourcesLabel: "Projects",
    loadingText: "Loading Vercel projects",
  },
  {
    key: "railway",
    name: "Railway",
    segment: "railway",
    resources: "projects",
    resourceFallback: "Failed to load Railway projects",
    installStateKey: "quorvel.railway.installState",
    events: [
      ["deployment_status", "Deployment status"],
      ["volume_alert", "Volume alerts"],
      ["resource_alert", "CPU/RAM alerts"],
    ],
    description: "Send Railway deployment and alert activity into Quorvel channels.",
    subtitle: "Route Railway deployments and alerts into channels.",
    emptyDescription: "Once connected, choose projects, events, and a channel.",
    resourcesLabel: "Projects",
    loadingText: "Loading Railway projects",
  },
  {
    key: "trello",
    name: "Trello",
    segment: "trello",
    resources: "boards",
    resourceFallback: "Failed to load Trello boards",
    installStateKey: "quorvel.trello.installState",
    events: [
      ["card_created", "Card created"],
      ["card_moved", "Card moved"],
      ["card_updated", "Card updated"],
      ["comment_added", "Comment added"],
      ["member_changed", "Member changed"],
      ["attachment_added", "Attachment added"],
      ["due_date_changed", "Due date changed"],
      ["card_archived", "Card archived"],
    ],
    description: "Send Trello board and list activity into Quorvel channels.",
    subtitle: "Route board and list activity into channels.",
    emptyDescription: "Once connected, choose boards, lists, events, and a channel.",
    resourcesLabel: "Board",
    loadingText: "Loading Trello boards",
  },
];

export function providerInfo(key: ProviderKey): ProviderInfo {
  return PROVIDERS.find((p) => p.key === key) ?? PROVIDERS[0];
}

export const VERCEL_TARGETS = [
  ["all", "All targets"],
  ["production", "Production"],
  ["preview", "Preview"],
] as const;
export type VercelTarget = (typeof VERCEL_TARGETS)[number][0];

/** At most this many Google Drive resources or calendars per route. */
export const LIMITED_RESOURCES = 5;

// The apps area's public surface: the Apps screen (loaded lazily by the workspace) and its service.

export { AppsScreen, type AppsScreenProps } from "./AppsScreen";
export { type AppsApi, appsApi, createAppsApi } from "./api";

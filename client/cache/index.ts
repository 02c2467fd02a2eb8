// The cache area's public surface: the local cache of the workspaces a user opened, made
// once per page by the composition root and handed to the workspace screen.
import { createContext, useContext } from "react";
import { indexedDbCache } from "./database";
import { WorkspaceCache } from "./workspaceCache";

export type { RecordOwner } from "./policy";
export {
  type CacheSource,
  type CacheWriter,
  type RestoredPage,
  type RestoredWorkspace,
  type TimelineView,
  WorkspaceCache,
} from "./workspaceCache";

let shared: WorkspaceCache | null = null;

/** The page's one cache, made on first use (a cache without storage where there is no IndexedDB). */
export function workspaceCache(): WorkspaceCache {
  shared ??= new WorkspaceCache(indexedDbCache());
  return shared;
}

/** A cache that keeps nothing: screens outside a session's runtime, tests. */
export const noWorkspaceCache = new WorkspaceCache(null);

const CacheContext = createContext<WorkspaceCache>(noWorkspaceCache);

export const WorkspaceCacheProvider = CacheContext.Provider;

export function useWorkspaceCache(): WorkspaceCache {
  return useContext(CacheContext);
}

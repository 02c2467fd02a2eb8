import { logEndpointSettings } from "@client/core/endpoints";
import { scheduleStartSplashEnd } from "@client/core/splash";
import { applyStartTheme } from "@client/core/theme";
import { UpdateNotice } from "@client/core/update/UpdateNotice";
import { ImageViewerProvider } from "@client/shared/ImageViewer";
import { RouterProvider } from "@tanstack/react-router";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { prefetchCachedWorkspace, watchCacheOwner } from "./cacheOwner";
import { startEarlyLoads } from "./earlyLoads";
import { createAppRouter, preloadWorkspaceScreen } from "./routes";
import { watchSessionEnd } from "./sessionEnd";

/** Starts the client: the entry page's inline script has already shown the splash if needed. */
export function startClient(root: HTMLElement, startedAt: number): void {
  // The cache's read and the first reads of the services go out before anything else runs.
  prefetchCachedWorkspace();
  startEarlyLoads(window.location, preloadWorkspaceScreen);
  logEndpointSettings();
  const router = createAppRouter();
  watchSessionEnd(() => {
    const search = router.state.location.search as { inviteToken?: unknown };
    return typeof search.inviteToken === "string" && search.inviteToken ? search.inviteToken : undefined;
  });
  watchCacheOwner();
  createRoot(root).render(
    <StrictMode>
      <div className="h-full w-full">
        <UpdateNotice />
        <ImageViewerProvider>
          <RouterProvider router={router} />
        </ImageViewerProvider>
      </div>
    </StrictMode>,
  );
  applyStartTheme();
  scheduleStartSplashEnd(startedAt);
}

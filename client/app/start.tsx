import { RouterProvider } from "@tanstack/react-router";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { logEndpointSettings } from "./endpoints";
import { createAppRouter } from "./routes";
import { scheduleStartSplashEnd } from "./splash";
import { applyStartTheme } from "./theme";

/** Starts the client: the entry page's inline script has already shown the splash if needed. */
export function startClient(root: HTMLElement, startedAt: number): void {
  logEndpointSettings();
  const router = createAppRouter();
  createRoot(root).render(
    <StrictMode>
      <div className="h-full w-full">
        <RouterProvider router={router} />
      </div>
    </StrictMode>,
  );
  applyStartTheme();
  scheduleStartSplashEnd(startedAt);
}

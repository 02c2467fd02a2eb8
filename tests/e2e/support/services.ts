import { launchServices, type RunningServices } from "../../support/services";
import { servicesBinary, testPorts } from "./paths";

export type { RunningServices } from "../../support/services";

/** A call nobody answers is missed after this long, so the calls journey need not wait 45 s. */
export const journeyRingMs = 6000;

/**
 * Starts the stand-in services on the journey ports with a fresh demo data set; `appUrl` is
 * the client's address the invitation mails link to.
 */
export function startServices(allowOrigins: string[], appUrl: string): Promise<RunningServices> {
  return launchServices({
    binary: servicesBinary,
    ports: testPorts,
    allowOrigins,
    name: "e2e",
    extraArgs: ["--app-url", appUrl, "--call-ring-ms", String(journeyRingMs)],
  });
}

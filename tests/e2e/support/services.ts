import { launchServices, type RunningServices } from "../../support/services";
import { servicesBinary, testPorts } from "./paths";

export type { RunningServices } from "../../support/services";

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
    extraArgs: ["--app-url", appUrl],
  });
}

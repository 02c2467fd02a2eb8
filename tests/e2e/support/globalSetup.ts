import { existsSync } from "node:fs";
import type { TestProject } from "vitest/node";
import { demoPassword, e2eClientDir } from "./paths";
import { type RunningServices, startServices } from "./services";
import { startStaticServer } from "./staticServer";

declare module "vitest" {
  interface ProvidedContext {
    /** Origin of the static server that serves the journey client. */
    clientOrigin: string;
    coreUrl: string;
    chatUrl: string;
    demoPassword: string;
  }
}

/** One set of services and one static server for every journey file. */
export default async function setup(project: TestProject) {
  if (!existsSync(`${e2eClientDir}/index.html`)) {
    throw new Error(`${e2eClientDir} is missing: build it first (cmake --build <dir> --target e2e-client)`);
  }
  const client = await startStaticServer(e2eClientDir);
  let services: RunningServices;
  try {
    // The journey client's static server, and the shell's own origin for the shell journeys.
    // Invitation mails link to the browser journeys' client.
    services = await startServices([client.origin, "quorvel://localhost"], client.origin);
  } catch (error) {
    await client.close();
    throw error;
  }
  project.provide("clientOrigin", client.origin);
  project.provide("coreUrl", services.coreUrl);
  project.provide("chatUrl", services.chatUrl);
  project.provide("demoPassword", demoPassword);
  return async () => {
    await services.close();
    await client.close();
  };
}

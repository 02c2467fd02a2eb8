// Two people of one workspace on services of a journey's own, behind a proxy that can cut them:
// A (a member of two workspaces, switched to B's) and B, with the ids of #general and #random.
import type { Browser } from "playwright-core";
import { inject } from "vitest";
import { type ApiSession, type ProxiedServices, startProxiedServices } from "../../support/proxiedServices";
import { demoAccounts } from "./accounts";
import { launchBrowser } from "./browser";
import { servicesBinary, testPorts } from "./paths";

export interface TwoPeople {
  own: ProxiedServices;
  browser: Browser;
  sessionA: ApiSession;
  sessionB: ApiSession;
  general: string;
  random: string;
}

export async function twoPeopleOnOwnServices(name: string): Promise<TwoPeople> {
  const own = await startProxiedServices({
    binary: servicesBinary,
    clientOrigin: inject("clientOrigin"),
    clientPorts: testPorts,
    name,
  });
  const browser = await launchBrowser();
  const sessionB = await own.signIn(demoAccounts.oneWorkspace);
  const sessionA = await own.signIn(demoAccounts.twoWorkspaces, sessionB.orgId);
  const { channels } = await own.chat<{ channels: Array<{ id: string; name: string }> }>(
    sessionA,
    "GET",
    "/channels",
  );
  const idOf = (channel: string) => String(channels.find((c) => c.name === channel)?.id);
  return { own, browser, sessionA, sessionB, general: idOf("general"), random: idOf("random") };
}

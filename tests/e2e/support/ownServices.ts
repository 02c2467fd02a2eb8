// Journeys that stop, kill or restart the services run a services instance of their own: the
// journey client is built for the shared instance's ports, so each browser profile goes through
// a chaos proxy that sends those ports on to this instance (or, with `unreachable`, to a port
// nobody listens on).
import type { Browser } from "playwright-core";
import { inject } from "vitest";
import { type ChaosProxy, startChaosProxy } from "../../support/chaosProxy";
import { forwardPorts, json } from "../../support/proxiedServices";
import { launchServices, type RunningServices } from "../../support/services";
import { newUserWindow, type UserWindow } from "./browser";
import { demoPassword, servicesBinary, testPorts } from "./paths";
import { type ApiSession, storeSessionOnFirstPage } from "./session";

// A port of this journey range that nothing listens on.
const NOBODY_LISTENS = 22298;

export interface OwnServices {
  readonly services: RunningServices;
  /** A browser profile whose requests reach this instance, signed in as `session` if given. */
  window(browser: Browser, session?: ApiSession): Promise<UserWindow>;
  signIn(email: string, password?: string): Promise<ApiSession>;
  /** Calls the core or chat service of this instance with a session's token. */
  call<T>(
    service: "core" | "chat",
    session: ApiSession | null,
    method: string,
    path: string,
    body?: unknown,
  ): Promise<T>;
  close(): Promise<void>;
}

function proxyTo(ports: () => { core: number; chat: number; cdn: number }) {
  return forwardPorts(testPorts, ports);
}

async function windowThrough(browser: Browser, proxy: ChaosProxy, session?: ApiSession): Promise<UserWindow> {
  const user = await newUserWindow(browser, { proxy: proxy.server });
  if (session) await storeSessionOnFirstPage(user.context, session);
  return user;
}

export async function startOwnServices(name: string, env: Record<string, string> = {}): Promise<OwnServices> {
  const services = await launchServices({
    binary: servicesBinary,
    allowOrigins: [inject("clientOrigin")],
    env: { QUORVEL_DEMO_PASSWORD: demoPassword, ...env },
    name,
  });
  const proxies: ChaosProxy[] = [];
  const call = async <T>(
    service: "core" | "chat",
    session: ApiSession | null,
    method: string,
    path: string,
    body?: unknown,
  ): Promise<T> => {
    const base = service === "core" ? services.coreUrl : services.chatUrl;
    return json<T>(`${base}${path}`, {
      method,
      token: session?.token,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
  };
  return {
    services,
    window: async (browser, session) => {
      const proxy = await startChaosProxy(proxyTo(() => services.ports));
      proxies.push(proxy);
      return windowThrough(browser, proxy, session);
    },
    signIn: (email, password = demoPassword) =>
      call<ApiSession>("core", null, "POST", "/auth/login", {
        email,
        password,
        explicitWorkspaceSelection: true,
      }),
    call,
    close: async () => {
      for (const proxy of proxies) await proxy.close();
      await services.close();
    },
  };
}

/** A browser profile whose service requests go to a port nobody listens on. */
export async function unreachableWindow(
  browser: Browser,
): Promise<{ user: UserWindow; close(): Promise<void> }> {
  const closed = NOBODY_LISTENS;
  const proxy = await startChaosProxy(proxyTo(() => ({ core: closed, chat: closed, cdn: closed })));
  const user = await windowThrough(browser, proxy);
  return {
    user,
    close: async () => {
      await user.context.close();
      await proxy.close();
    },
  };
}

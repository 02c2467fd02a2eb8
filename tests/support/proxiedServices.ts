// A services instance of a test's own behind chaos proxies: browser profiles that use a proxy
// reach it on the service ports the journey client was built for, so the test can kill and
// restart the services, cut every connection or take a profile offline without touching the
// services the other journeys share.
import { type ChaosProxy, startChaosProxy } from "./chaosProxy";
import { launchServices, type RunningServices } from "./services";

export interface ProxiedServicesOptions {
  /** The quorvel-services executable. */
  binary: string;
  /** Origin of the static server of the journey client. */
  clientOrigin: string;
  /** The service ports the journey client was built for; the proxies send them on. */
  clientPorts: { core: number; chat: number; cdn: number };
  /** How many proxies (one per browser profile that is cut or taken offline alone). */
  proxies?: number;
  /** Names the data directory. */
  name: string;
}

export interface ApiSession {
  token: string;
  userId: string;
  orgId?: string;
}

export interface ProxiedServices {
  services: RunningServices;
  proxies: ChaosProxy[];
  /** Signs in through the core service, bound to `orgId` when given (as the client's switch does). */
  signIn(email: string, orgId?: string): Promise<ApiSession>;
  /** Calls the chat service as the user's client would. */
  chat<T>(session: ApiSession, method: string, path: string, body?: unknown): Promise<T>;
  close(): Promise<void>;
}

export const demoPassword = process.env.QUORVEL_DEMO_PASSWORD ?? "quorvel-demo";

/** A JSON request that fails on any status but 2xx. */
export async function json<T>(url: string, init: RequestInit & { token?: string } = {}): Promise<T> {
  const headers: Record<string, string> = {};
  if (init.token) headers.authorization = `Bearer ${init.token}`;
  if (init.body) headers["content-type"] = "application/json";
  const response = await fetch(url, { ...init, headers, signal: AbortSignal.timeout(10_000) });
  if (!response.ok)
    throw new Error(`${init.method ?? "GET"} ${url} answered ${response.status}: ${await response.text()}`);
  return (response.status === 204 ? undefined : await response.json()) as T;
}

/** Retries a request until it goes through (the services may be restarting). */
export async function persist<T>(run: () => Promise<T>, giveUpAt: number): Promise<T> {
  for (;;) {
    try {
      return await run();
    } catch (error) {
      if (Date.now() > giveUpAt) throw error;
      await new Promise((resolve) => setTimeout(resolve, 300));
    }
  }
}

type ServicePorts = { core: number; chat: number; cdn: number };

/** A proxy target that sends the client's service ports on to another instance's (read at each connection). */
export function forwardPorts(from: ServicePorts, to: () => ServicePorts): (hostPort: string) => string {
  return (hostPort) => {
    const port = Number(hostPort.slice(hostPort.lastIndexOf(":") + 1));
    const ports = to();
    if (port === from.core) return `127.0.0.1:${ports.core}`;
    if (port === from.chat) return `127.0.0.1:${ports.chat}`;
    if (port === from.cdn) return `127.0.0.1:${ports.cdn}`;
    return hostPort;
  };
}

export async function startProxiedServices(options: ProxiedServicesOptions): Promise<ProxiedServices> {
  const services = await launchServices({
    binary: options.binary,
    allowOrigins: [options.clientOrigin],
    name: options.name,
  });
  const proxies: ChaosProxy[] = [];
  try {
    const target = forwardPorts(options.clientPorts, () => services.ports);
    for (let i = 0; i < (options.proxies ?? 1); i++) proxies.push(await startChaosProxy(target));
  } catch (error) {
    for (const proxy of proxies) await proxy.close().catch(() => {});
    await services.close();
    throw error;
  }
  const signIn = async (email: string, orgId?: string): Promise<ApiSession> => {
    const session = await json<ApiSession>(`${services.coreUrl}/auth/login`, {
      method: "POST",
      body: JSON.stringify({ email, password: demoPassword, explicitWorkspaceSelection: true }),
    });
    if (!orgId) return session;
    const answer = await json<{ token: string; orgId: string }>(`${services.coreUrl}/auth/switch-org`, {
      method: "POST",
      token: session.token,
      body: JSON.stringify({ orgId }),
    });
    return { ...session, token: answer.token, orgId: answer.orgId };
  };
  return {
    services,
    proxies,
    signIn,
    chat: (session, method, path, body) =>
      json(`${services.chatUrl}${path}`, {
        method,
        token: session.token,
        body: body === undefined ? undefined : JSON.stringify(body),
      }),
    close: async () => {
      for (const proxy of proxies) await proxy.close().catch(() => {});
      await services.close();
    },
  };
}

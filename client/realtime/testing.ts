// Test doubles for the realtime connection: a socket driven by the test and a network and
// window state the test switches.
import type { DispatchTargets } from "./dispatcher";
import { createRealtime } from "./realtime";
import type { SocketLike, SystemEnvironment } from "./socket";

export class FakeSocket implements SocketLike {
  readyState = 0;
  readonly sent: Array<Record<string, unknown>> = [];
  closedWith: { code?: number; reason?: string } | null = null;
  onopen: SocketLike["onopen"] = null;
  onmessage: SocketLike["onmessage"] = null;
  onclose: SocketLike["onclose"] = null;
  onerror: SocketLike["onerror"] = null;

  constructor(readonly url: string) {}

  send(data: string): void {
    if (this.readyState !== 1) throw new Error("send on a socket that is not open");
    this.sent.push(JSON.parse(data));
  }

  /** Like a browser: closing only marks the socket; the close event comes when the test says so. */
  close(code?: number, reason?: string): void {
    this.closedWith = { code, reason };
    this.readyState = 2;
  }

  open(): void {
    this.readyState = 1;
    this.onopen?.({});
  }

  receive(frame: unknown): void {
    this.onmessage?.({ data: typeof frame === "string" ? frame : JSON.stringify(frame) });
  }

  receiveBinary(): void {
    this.onmessage?.({ data: new ArrayBuffer(4) });
  }

  closeFromServer(code: number, reason = "", wasClean = code === 1000): void {
    this.readyState = 3;
    this.onclose?.({ code, reason, wasClean });
  }

  sentOfType(type: string): Array<Record<string, unknown>> {
    return this.sent.filter((frame) => frame.type === type);
  }
}

export function fakeEnvironment() {
  let handlers: Parameters<SystemEnvironment["subscribe"]>[0] | null = null;
  const env = {
    online: true,
    visibility: "visible",
    isOnline: () => env.online,
    visibilityState: () => env.visibility,
    subscribe(next: Parameters<SystemEnvironment["subscribe"]>[0]) {
      handlers = next;
      return () => {
        handlers = null;
      };
    },
    goOffline() {
      env.online = false;
      handlers?.offline();
    },
    goOnline() {
      env.online = true;
      handlers?.online();
    },
    setVisibility(state: "visible" | "hidden") {
      env.visibility = state;
      handlers?.visibility();
    },
  };
  return env;
}

/** A realtime connection over fake sockets, for views that need one and tests that drive it. */
export function testRealtime(targets: Partial<DispatchTargets> = {}) {
  const sockets: FakeSocket[] = [];
  const environment = fakeEnvironment();
  const realtime = createRealtime({
    url: "ws://chat.test/ws",
    targets: { timeline: {} as DispatchTargets["timeline"], ...targets },
    socket: {
      createSocket: (url) => {
        const socket = new FakeSocket(url);
        sockets.push(socket);
        return socket;
      },
      environment,
      logger: () => {},
    },
  });
  /** The newest socket opens and the service accepts its authentication. */
  const authenticate = () => {
    sockets.at(-1)?.open();
    sockets.at(-1)?.receive({ type: "authenticated" });
  };
  return { realtime, sockets, environment, authenticate };
}

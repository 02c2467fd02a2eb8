import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type ConnectionKind, ConnectionStatus, RECONNECTING_GRACE_MS } from "./connectionStatus";
import type { ConnectionState } from "./socket";
import { testRealtime } from "./testing";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

// A step is a socket state, a wait in milliseconds, or the system's network flag.
type Step = ConnectionState | number | { systemOnline: boolean };

function run(steps: Step[]): ConnectionKind[] {
  let systemOnline = true;
  const status = new ConnectionStatus(() => systemOnline);
  const seen: ConnectionKind[] = [status.getSnapshot()];
  status.subscribe(() => seen.push(status.getSnapshot()));
  for (const step of steps) {
    if (typeof step === "number") vi.advanceTimersByTime(step);
    else if (typeof step === "object") systemOnline = step.systemOnline;
    else status.follow(step);
  }
  return seen;
}

describe("ConnectionStatus", () => {
  it.each<[string, Step[], ConnectionKind[]]>([
    [
      "a first connection that authenticates at once shows nothing",
      ["connecting", "authenticated"],
      ["online"],
    ],
    [
      "a reconnect within the grace period shows nothing",
      ["authenticated", "reconnecting", RECONNECTING_GRACE_MS - 1, "connecting", "authenticated", 5000],
      ["online"],
    ],
    [
      "a connection down past the grace period reads reconnecting, until it authenticates",
      ["authenticated", "reconnecting", RECONNECTING_GRACE_MS, "connecting", "reconnecting", "authenticated"],
      ["online", "reconnecting", "online"],
    ],
    [
      "a first connection that never answers reads reconnecting (a reload during an outage)",
      ["connecting", RECONNECTING_GRACE_MS - 1, "reconnecting", 1],
      ["online", "reconnecting"],
    ],
    ["the system going offline shows at once", ["authenticated", "offline"], ["online", "offline"]],
    [
      "back online, the trouble stays shown as reconnecting until the socket authenticates",
      ["authenticated", "offline", { systemOnline: true }, "connecting", "authenticated"],
      ["online", "offline", "reconnecting", "online"],
    ],
    [
      "a reconnect the socket tries while the system is offline reads offline",
      [{ systemOnline: false }, "authenticated", "reconnecting"],
      ["online", "offline"],
    ],
    [
      "a socket the client closed is no trouble, and no timer left behind shows any",
      ["authenticated", "reconnecting", 500, "closed", 5000],
      ["online"],
    ],
    [
      "a session ended by the service (closed) takes the strip away",
      ["authenticated", "reconnecting", RECONNECTING_GRACE_MS, "closed"],
      ["online", "reconnecting", "online"],
    ],
  ])("%s", (_name, steps, expected) => {
    expect(run(steps)).toEqual(expected);
  });

  it("follows the session's socket: down within 2 s of a lost connection, gone once it authenticates", () => {
    const { realtime, sockets, authenticate, environment } = testRealtime();
    realtime.socket.connect("tok");
    authenticate();
    expect(realtime.status.getSnapshot()).toBe("online");

    sockets[0].closeFromServer(1006);
    vi.advanceTimersByTime(RECONNECTING_GRACE_MS);
    expect(realtime.status.getSnapshot()).toBe("reconnecting");
    // The reconnect's own timer fires and its socket authenticates.
    vi.advanceTimersByTime(1500);
    authenticate();
    expect(realtime.status.getSnapshot()).toBe("online");

    environment.goOffline();
    expect(realtime.status.getSnapshot()).toBe("offline");
    environment.goOnline();
    expect(realtime.status.getSnapshot()).toBe("reconnecting");
    authenticate();
    expect(realtime.status.getSnapshot()).toBe("online");
    realtime.dispose();
  });
});

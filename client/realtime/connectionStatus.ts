// What the workspace screen tells the user about the connection: nothing while it works,
// "reconnecting" once it has been down a moment, "offline" while the system says so. A
// reconnect that succeeds within the grace period (a forced reconnect, a workspace switch)
// shows nothing, so the strip never flickers.
import { type Listener, Listeners, type Store } from "@client/core/store";
import { globalTimers, type Timers } from "@client/core/timers";
import type { ConnectionState } from "./socket";

export type ConnectionKind = "online" | "reconnecting" | "offline";

/** How long a connection may be down before the screen says so; well under two seconds. */
export const RECONNECTING_GRACE_MS = 1000;

export class ConnectionStatus implements Store<ConnectionKind> {
  #kind: ConnectionKind = "online";
  #grace: unknown = null;
  readonly #listeners = new Listeners();

  constructor(
    private readonly isSystemOnline: () => boolean,
    private readonly timers: Timers = globalTimers,
  ) {}

  subscribe = (listener: Listener): (() => void) => this.#listeners.add(listener);

  getSnapshot = (): ConnectionKind => this.#kind;

  /** Told every state of the socket. */
  follow(state: ConnectionState): void {
    switch (state) {
      case "authenticated":
      // A socket the client closed (sign-out, no workspace, an ended session) is not trouble.
      case "idle":
      case "closed":
        this.#show("online");
        return;
      case "offline":
        this.#show("offline");
        return;
      case "connecting":
      case "reconnecting":
        if (!this.isSystemOnline()) this.#show("offline");
        // Trouble already shown stays shown, as "reconnecting" now that the system is back.
        else if (this.#kind !== "online") this.#show("reconnecting");
        else this.#arm();
        return;
    }
  }

  dispose(): void {
    this.#disarm();
  }

  #arm(): void {
    if (this.#grace !== null) return;
    this.#grace = this.timers.setTimeout(() => {
      this.#grace = null;
      this.#show("reconnecting");
    }, RECONNECTING_GRACE_MS);
  }

  #disarm(): void {
    if (this.#grace === null) return;
    this.timers.clearTimeout(this.#grace);
    this.#grace = null;
  }

  #show(kind: ConnectionKind): void {
    this.#disarm();
    if (kind === this.#kind) return;
    this.#kind = kind;
    this.#listeners.notify();
  }
}

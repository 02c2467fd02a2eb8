// The workspace loads that gave up because the services could not be reached (a window
// reloaded during an outage): they are tried again, every few seconds and at once when the
// realtime connection authenticates, until each has answered. Free of React and of the
// controller's state; the controller says what failed and what answered.
import { globalTimers, type Timers } from "@client/core/timers";

export type RecoverableLoad =
  | "channels"
  | "orgDetails"
  | "userOrganizations"
  | "members"
  | "pendingInvitations"
  | "currentUser"
  | "timeline";

/** 2 s, 4 s, then every 5 s: the services are found again within a few seconds of their return. */
export function recoveryDelay(attempt: number): number {
  return Math.min(2000 * 2 ** attempt, 5000);
}

export class LoadRecovery {
  readonly #failed = new Set<RecoverableLoad>();
  #timer: unknown = null;
  #attempt = 0;
  #running = false;
  // Bumped by reset: a round of an earlier scope that finishes late arms nothing.
  #generation = 0;

  /**
   * `retry` runs the given loads again and settles when they have; `answered` is told when a
   * load that had failed answered, which means the services are back.
   */
  constructor(
    private readonly retry: (loads: ReadonlySet<RecoverableLoad>) => Promise<void>,
    private readonly answered: () => void = () => {},
    private readonly timers: Timers = globalTimers,
  ) {}

  get pending(): ReadonlySet<RecoverableLoad> {
    return this.#failed;
  }

  /** A load gave up on an unreachable service. */
  failed(load: RecoverableLoad): void {
    this.#failed.add(load);
    if (!this.#running) this.#arm();
  }

  /** A load answered; once none is left, nothing more is tried. */
  succeeded(load: RecoverableLoad): void {
    if (!this.#failed.delete(load)) return;
    this.#attempt = 0;
    if (this.#failed.size === 0) this.#disarm();
    this.answered();
  }

  /** The services answered elsewhere (the socket authenticated): try what failed now. */
  now(): void {
    if (this.#failed.size === 0 || this.#running) return;
    this.#disarm();
    void this.#round();
  }

  /** A new scope: what failed for the old one is not tried again. */
  reset(): void {
    this.#generation++;
    this.#failed.clear();
    this.#disarm();
    this.#attempt = 0;
    this.#running = false;
  }

  #arm(): void {
    if (this.#timer !== null || this.#failed.size === 0) return;
    this.#timer = this.timers.setTimeout(() => {
      this.#timer = null;
      void this.#round();
    }, recoveryDelay(this.#attempt));
  }

  #disarm(): void {
    if (this.#timer === null) return;
    this.timers.clearTimeout(this.#timer);
    this.#timer = null;
  }

  async #round(): Promise<void> {
    const generation = this.#generation;
    this.#running = true;
    this.#attempt++;
    try {
      await this.retry(new Set(this.#failed));
    } finally {
      if (generation === this.#generation) {
        this.#running = false;
        this.#arm();
      }
    }
  }
}

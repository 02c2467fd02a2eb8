import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LoadRecovery, type RecoverableLoad, recoveryDelay } from "./loadRecovery";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

// A recovery whose retries fail until `servicesBack` is set; it records when each round ran.
function setup() {
  const rounds: Array<{ at: number; loads: RecoverableLoad[] }> = [];
  const state = { servicesBack: false };
  const answered = vi.fn();
  const recovery: LoadRecovery = new LoadRecovery(async (loads) => {
    rounds.push({ at: Date.now(), loads: [...loads].sort() });
    await Promise.resolve();
    for (const load of loads) {
      if (state.servicesBack) recovery.succeeded(load);
      else recovery.failed(load);
    }
  }, answered);
  return { recovery, rounds, state, answered, start: Date.now() };
}

describe("LoadRecovery", () => {
  it("waits 2 s, 4 s, then 5 s between rounds", () => {
    expect([0, 1, 2, 3, 10].map(recoveryDelay)).toEqual([2000, 4000, 5000, 5000, 5000]);
  });

  it("tries what failed until it answers, then stops and says the services are back", async () => {
    const t = setup();
    t.recovery.failed("channels");
    t.recovery.failed("members");
    await vi.advanceTimersByTimeAsync(1999);
    expect(t.rounds).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(4000);
    expect(t.rounds.map((r) => r.at - t.start)).toEqual([2000, 6000]);
    expect(t.rounds[0].loads).toEqual(["channels", "members"]);

    t.state.servicesBack = true;
    await vi.advanceTimersByTimeAsync(5000);
    expect(t.rounds).toHaveLength(3);
    expect(t.recovery.pending.size).toBe(0);
    expect(t.answered).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(t.rounds).toHaveLength(3);
  });

  it("tries at once when told the services answer, and a new scope forgets what failed", async () => {
    const t = setup();
    t.recovery.failed("timeline");
    t.state.servicesBack = true;
    t.recovery.now();
    await vi.advanceTimersByTimeAsync(0);
    expect(t.rounds).toEqual([{ at: t.start, loads: ["timeline"] }]);

    t.state.servicesBack = false;
    t.recovery.failed("channels");
    t.recovery.reset();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(t.rounds).toHaveLength(1);
    t.recovery.now();
    expect(t.rounds).toHaveLength(1);
  });
});

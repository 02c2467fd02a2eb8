// The messaging soak in short: two people in the client and a third through the API write
// (the third also edits and deletes) while every connection is cut now and then, the services
// are killed and restarted once (one window reloads meanwhile) and one person is offline for
// a while. No message may be lost, shown twice, shown with an old text or shown once deleted.
import { afterAll, describe, expect, inject, it } from "vitest";
import { formatSoakReport, runMessagingSoak, type SoakReport } from "../support/soak";
import { servicesBinary, testPorts } from "./support/paths";

describe("messages through outages", () => {
  let report: SoakReport | null = null;
  afterAll(() => {
    if (report) console.info(formatSoakReport(report));
  });

  it("reach every window once and as stored: none lost, duplicated, stale or deleted but shown", async () => {
    report = await runMessagingSoak({
      binary: servicesBinary,
      clientOrigin: inject("clientOrigin"),
      clientPorts: testPorts,
      settings: {
        durationMs: 45_000,
        cuts: 8,
        restarts: 1,
        downMs: 2000,
        offlineMs: 12_000,
        writeEveryMs: 2500,
        settleMs: 45_000,
        changeEvery: 2,
        reloadWhileDown: true,
      },
      log: (line) => console.info(`[soak] ${line}`),
    });
    const summary = formatSoakReport(report);
    expect(report.neverStored, summary).toBe(0);
    expect(report.storedTwice, summary).toBe(0);
    for (const window of report.windows) {
      expect(window.lost, summary).toBe(0);
      expect(window.duplicated, summary).toBe(0);
      expect(window.stale, summary).toBe(0);
      expect(window.deletedShown, summary).toBe(0);
    }
  }, 240_000);
});

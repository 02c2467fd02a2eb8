// `scripts/soak-messaging`: the full messaging soak. It prints what it saw and asserts
// nothing. Settings come from the environment (see scripts/soak-messaging).
import { it } from "vitest";
import { e2eClientDir, servicesBinary, testPorts } from "../e2e/support/paths";
import { startStaticServer } from "../e2e/support/staticServer";
import { formatSoakReport, fullSoak, runMessagingSoak, type SoakSettings } from "../support/soak";

function setting(name: string, fallback: number, scale = 1): number {
  const value = process.env[name];
  return value !== undefined && value !== "" && Number.isFinite(Number(value))
    ? Number(value) * scale
    : fallback;
}

it("messaging soak", async () => {
  const settings: SoakSettings = {
    durationMs: setting("SOAK_MINUTES", fullSoak.durationMs, 60_000),
    cuts: setting("SOAK_CUTS", fullSoak.cuts),
    restarts: setting("SOAK_RESTARTS", fullSoak.restarts),
    downMs: setting("SOAK_DOWN_SECONDS", fullSoak.downMs, 1000),
    offlineMs: setting("SOAK_OFFLINE_SECONDS", fullSoak.offlineMs, 1000),
    writeEveryMs: setting("SOAK_WRITE_EVERY_MS", fullSoak.writeEveryMs),
    settleMs: setting("SOAK_SETTLE_SECONDS", fullSoak.settleMs, 1000),
    changeEvery: setting("SOAK_CHANGE_EVERY", fullSoak.changeEvery),
    reloadWhileDown: setting("SOAK_RELOAD", fullSoak.reloadWhileDown ? 1 : 0) !== 0,
  };
  const client = await startStaticServer(e2eClientDir);
  try {
    const report = await runMessagingSoak({
      binary: servicesBinary,
      clientOrigin: client.origin,
      clientPorts: testPorts,
      settings,
      log: (line) => process.stdout.write(`[soak] ${line}\n`),
    });
    console.info(formatSoakReport(report));
  } finally {
    await client.close();
  }
});

// Figures of a two-person video call between the real shell (GStreamer's test sources) and
// Chromium (its fake camera and microphone), taken side by side in one run: the CPU of each
// side's processes and the remote video's frame rate as each side shows it. Prints, asserts
// nothing (scripts/bench-calls).
import { existsSync, readdirSync, readFileSync } from "node:fs";
import type { Page } from "playwright-core";
import { describe, it } from "vitest";
import { fakeMediaFlags } from "../e2e/support/browser";
import { journeyShellBinary, makeHome, processesOf, type ShellSession, waitFor } from "../e2e/support/shell";
import { CALL, startShellVideoCall } from "../e2e/support/shellCall";

const seconds = Number(process.env.QUORVEL_BENCH_CALL_SECONDS ?? 20);
const settleSeconds = 5;
const clockTicks = 100; // USER_HZ on Linux

interface Sample {
  ticks: number;
  byKind: Record<string, number>;
}

function children(pid: number): number[] {
  const out: number[] = [];
  let tasks: string[] = [];
  try {
    tasks = readdirSync(`/proc/${pid}/task`);
  } catch {
    return out;
  }
  for (const task of tasks) {
    try {
      const list = readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").trim();
      if (list) out.push(...list.split(/\s+/).map(Number));
    } catch {
      // The task ended meanwhile.
    }
  }
  return out;
}

function descendants(pid: number): number[] {
  const all: number[] = [];
  const queue = [pid];
  while (queue.length) {
    const next = queue.shift() as number;
    all.push(next);
    queue.push(...children(next));
  }
  return all;
}

/** Which of a side's processes this is, by its name or Chromium's --type switch. */
function kindOf(pid: number): string {
  try {
    const cmdline = readFileSync(`/proc/${pid}/cmdline`, "utf8").split(/[\0 ]/);
    const type = cmdline.find((arg) => arg.startsWith("--type="));
    if (type) return type.slice("--type=".length);
    const comm = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
    if (comm.startsWith("WebKitWebProces")) return "web";
    if (comm.startsWith("WebKitNetworkPr")) return "network";
    return comm;
  } catch {
    return "gone";
  }
}

function cpuTicks(pid: number): number {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return Number(fields[11]) + Number(fields[12]); // utime, stime
  } catch {
    return 0;
  }
}

function sample(pids: number[]): Sample {
  const byKind: Record<string, number> = {};
  let ticks = 0;
  for (const pid of pids) {
    const t = cpuTicks(pid);
    const kind = kindOf(pid);
    byKind[kind] = (byKind[kind] ?? 0) + t;
    ticks += t;
  }
  return { ticks, byKind };
}

function percent(ticks: number, elapsedMs: number): string {
  return `${((ticks / clockTicks / (elapsedMs / 1000)) * 100).toFixed(0)} %`;
}

function describeCpu(before: Sample, after: Sample, elapsedMs: number): string {
  const kinds = Object.keys(after.byKind)
    .map((kind) => [kind, (after.byKind[kind] ?? 0) - (before.byKind[kind] ?? 0)] as const)
    .filter(([, ticks]) => ticks > 0)
    .sort((a, b) => b[1] - a[1])
    .map(([kind, ticks]) => `${kind} ${percent(ticks, elapsedMs)}`);
  return `${percent(after.ticks - before.ticks, elapsedMs)} (${kinds.join(", ")})`;
}

/** In the shell: the frames of each participant the shell drew over its tiles. */
async function countShellFrames(shell: ShellSession): Promise<Record<string, number>> {
  const answer = await shell.invoke("plugin:meeting|video_frames");
  const counts = (answer.ok ? answer.value : {}) as Record<string, { drawn: number }>;
  return Object.fromEntries(Object.entries(counts).map(([who, count]) => [who, count.drawn]));
}

/** In Chromium: counts the frames each tile's video presented, by participant. */
async function countBrowserFrames(page: Page): Promise<Record<string, number>> {
  return page.evaluate(() => {
    const w = window as unknown as { __benchFrames?: Record<string, number> };
    w.__benchFrames ??= {};
    const counts = w.__benchFrames;
    for (const video of document.querySelectorAll<HTMLVideoElement>("figure[data-peer] video")) {
      if (video.dataset.benchCounted) continue;
      video.dataset.benchCounted = "1";
      const who = (video.closest("figure") as HTMLElement).dataset.peer ?? "?";
      const onFrame = () => {
        counts[who] = (counts[who] ?? 0) + 1;
        video.requestVideoFrameCallback(onFrame);
      };
      video.requestVideoFrameCallback(onFrame);
    }
    return { ...counts };
  });
}

function remoteFps(before: Record<string, number>, after: Record<string, number>, elapsedMs: number): string {
  const remote = Object.keys(after).filter((who) => who !== "self");
  if (!remote.length) return "no remote video";
  return remote
    .map((who) => (((after[who] ?? 0) - (before[who] ?? 0)) / (elapsedMs / 1000)).toFixed(1))
    .join(", ");
}

function ownFps(before: Record<string, number>, after: Record<string, number>, elapsedMs: number): string {
  return (((after.self ?? 0) - (before.self ?? 0)) / (elapsedMs / 1000)).toFixed(1);
}

describe.runIf(process.env.QUORVEL_RIG_DIR && existsSync(journeyShellBinary))("bench: calls", () => {
  it(`prints a two-person video call's CPU and frame rates over ${seconds} s`, async () => {
    const home = makeHome();
    // Headed in the rig's X server, so that Chromium paints its window as the shell does; its
    // fake camera at 30 frames a second, as the shell's test source.
    const browserFlags = fakeMediaFlags.map((flag) =>
      flag === "--use-fake-device-for-media-stream" ? `${flag}=fps=30` : flag,
    );
    const { shell, browser, page, callScreen } = await startShellVideoCall({
      home: home.dir,
      browserFlags,
      headless: !process.env.DISPLAY,
    });
    try {
      await waitFor(async () => Object.keys(await countShellFrames(shell)).some((w) => w !== "self"), 30_000);
      await waitFor(
        async () => Object.keys(await countBrowserFrames(page)).some((w) => w !== "self"),
        30_000,
      );
      await new Promise((r) => setTimeout(r, settleSeconds * 1000));

      // The shell's window process and, below it, its web view's processes.
      const shellPids = processesOf(journeyShellBinary, home.dir).flatMap(descendants);
      // Playwright starts Chromium as a child of this process.
      const browserPids = children(process.pid)
        .filter((pid) => /chrom/.test(readFileSync(`/proc/${pid}/comm`, "utf8")))
        .flatMap(descendants);
      const shellFrames0 = await countShellFrames(shell);
      const browserFrames0 = await countBrowserFrames(page);
      const shellCpu0 = sample(shellPids);
      const browserCpu0 = sample(browserPids);
      const t0 = Date.now();
      await new Promise((r) => setTimeout(r, seconds * 1000));
      const shellCpu1 = sample(shellPids);
      const browserCpu1 = sample(browserPids);
      const elapsed = Date.now() - t0;
      const shellFrames1 = await countShellFrames(shell);
      const browserFrames1 = await countBrowserFrames(page);

      const lines = [
        `two-person video call, 640x360 test sources, ${(elapsed / 1000).toFixed(1)} s:`,
        `  CPU, shell's processes:    ${describeCpu(shellCpu0, shellCpu1, elapsed)}`,
        `  CPU, Chromium's processes: ${describeCpu(browserCpu0, browserCpu1, elapsed)}`,
        `  remote video shown, shell:    ${remoteFps(shellFrames0, shellFrames1, elapsed)} fps (own preview ${ownFps(shellFrames0, shellFrames1, elapsed)} fps)`,
        `  remote video shown, Chromium: ${remoteFps(browserFrames0, browserFrames1, elapsed)} fps (own preview ${ownFps(browserFrames0, browserFrames1, elapsed)} fps)`,
      ];
      console.log(lines.join("\n"));

      await shell.click(`${CALL}//button[normalize-space()='Leave']`);
      await callScreen.getByRole("button", { name: "End", exact: true }).click();
      await callScreen.waitFor({ state: "detached" });
    } finally {
      await browser.close();
      await shell.quit();
      home.remove();
    }
  });
});

import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DownloadEvent } from "../host/updater";
import { UpdateNotice } from "./UpdateNotice";
import {
  type FoundUpdate,
  resetStartCheckForTests,
  UpdateController,
  type UpdaterHost,
} from "./updateController";

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** A shell whose check and download answer when the test says so. */
function fakeHost(inShell = true) {
  const checks: Array<ReturnType<typeof deferred<FoundUpdate | null>>> = [];
  const downloads: Array<{ emit(event: DownloadEvent): void; done: ReturnType<typeof deferred<void>> }> = [];
  const host: UpdaterHost & { relaunches: number } = {
    relaunches: 0,
    isDesktopHost: () => inShell,
    check: () => {
      const answer = deferred<FoundUpdate | null>();
      checks.push(answer);
      return answer.promise;
    },
    relaunch: async () => {
      host.relaunches += 1;
    },
  };
  const update = (version = "0.1.87"): FoundUpdate => ({
    version,
    date: "2026-12-21",
    body: "notes",
    downloadAndInstall: (onEvent) => {
      const done = deferred<void>();
      downloads.push({ emit: (event) => onEvent?.(event), done });
      return done.promise;
    },
  });
  return { host, checks, downloads, update };
}

const flush = () => act(async () => {});
const advance = (ms: number) => act(async () => vi.advanceTimersByTime(ms));
const notice = () => document.querySelector("[data-update-notice]");

beforeEach(() => {
  resetStartCheckForTests();
  vi.useFakeTimers();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

describe("the update notice's start", () => {
  it("checks once, 3000 ms after the first mount, and not again for a second mount", async () => {
    const { host, checks } = fakeHost();
    const first = render(<UpdateNotice host={host} />);
    await advance(2999);
    expect(checks).toHaveLength(0);
    await advance(1);
    expect(checks).toHaveLength(1);
    first.unmount();
    render(<UpdateNotice host={host} />);
    await advance(10_000);
    expect(checks).toHaveLength(1);
  });

  it("makes no check in this run when unmounted before the timer fires, and none outside the shell", async () => {
    const early = fakeHost();
    render(<UpdateNotice host={early.host} />).unmount();
    render(<UpdateNotice host={early.host} />);
    await advance(5000);
    expect(early.checks).toHaveLength(0);

    resetStartCheckForTests();
    const browser = fakeHost(false);
    render(<UpdateNotice host={browser.host} />);
    await advance(5000);
    expect(browser.checks).toHaveLength(0);
    expect(notice()).toBeNull();
  });
});

describe("the update notice's displays", () => {
  async function started() {
    const fake = fakeHost();
    render(<UpdateNotice host={fake.host} />);
    await advance(3000);
    await advance(16); // the next frame fades the notice in
    return fake;
  }

  it('says "You\'re up to date!" for 2500 ms, then fades for 300 ms', async () => {
    const { checks } = await started();
    expect(screen.getByText("Checking for updates...")).toBeTruthy();
    checks[0].resolve(null);
    await flush();
    expect(screen.getByText("You're up to date!")).toBeTruthy();
    await advance(2499);
    expect(notice()?.className).toContain("opacity-100");
    await advance(1);
    expect(notice()?.className).toContain("opacity-0");
    expect(screen.getByText("You're up to date!")).toBeTruthy();
    await advance(300);
    expect(notice()).toBeNull();
  });

  it("shows nothing after a failed check and keeps the error", async () => {
    const { checks } = await started();
    checks[0].reject("update endpoint did not respond with a successful status code");
    await flush();
    expect(screen.queryByText("You're up to date!")).toBeNull();
    await advance(300);
    expect(notice()).toBeNull();
  });

  it("drops a late answer after the notice is closed while checking", async () => {
    const { checks, update } = await started();
    fireEvent.click(screen.getByLabelText("Close"));
    await advance(300);
    expect(notice()).toBeNull();
    checks[0].resolve(update());
    await flush();
    await advance(5000);
    expect(notice()).toBeNull();
  });

  it("offers the update, downloads with progress and restarts", async () => {
    const { host, checks, downloads, update } = await started();
    checks[0].resolve(update());
    await flush();
    expect(screen.getByText("Update v0.1.87 available")).toBeTruthy();
    fireEvent.click(screen.getByText("Install & Restart"));
    await flush();
    expect(screen.getByText("Downloading v0.1.87...")).toBeTruthy();
    await act(async () => {
      downloads[0].emit({ event: "Started", data: { contentLength: 400 } });
      downloads[0].emit({ event: "Progress", data: { chunkLength: 150 } });
    });
    expect(screen.getByText("38%")).toBeTruthy();
    await act(async () => {
      downloads[0].emit({ event: "Progress", data: { chunkLength: 500 } });
    });
    expect(screen.getByText("100%")).toBeTruthy();
    await act(async () => downloads[0].done.resolve());
    expect(host.relaunches).toBe(1);
  });

  it("stays at 0 % without a length until Finished", async () => {
    const { checks, downloads, update } = await started();
    checks[0].resolve(update());
    await flush();
    fireEvent.click(screen.getByText("Install & Restart"));
    await act(async () => {
      downloads[0].emit({ event: "Started", data: { contentLength: null } });
      downloads[0].emit({ event: "Progress", data: { chunkLength: 4096 } });
    });
    expect(screen.getByText("0%")).toBeTruthy();
    await act(async () => downloads[0].emit({ event: "Finished" }));
    expect(screen.getByText("100%")).toBeTruthy();
  });

  it("never restarts after being closed while downloading", async () => {
    const { host, checks, downloads, update } = await started();
    checks[0].resolve(update());
    await flush();
    fireEvent.click(screen.getByText("Install & Restart"));
    await flush();
    fireEvent.click(screen.getByLabelText("Close"));
    await act(async () => downloads[0].done.resolve());
    await advance(300);
    expect(host.relaunches).toBe(0);
    expect(notice()).toBeNull();
  });

  it("shows a failed install with Retry, and Retry downloads again", async () => {
    const { host, checks, downloads, update } = await started();
    checks[0].resolve(update());
    await flush();
    fireEvent.click(screen.getByText("Install & Restart"));
    await act(async () => downloads[0].done.reject("the update's signature does not match its contents"));
    expect(screen.getByText("Update v0.1.87 available")).toBeTruthy();
    expect(screen.getByText("the update's signature does not match its contents")).toBeTruthy();
    fireEvent.click(screen.getByText("Retry"));
    await act(async () => downloads[1].done.resolve());
    expect(host.relaunches).toBe(1);
  });
});

describe("the update controller", () => {
  it("keeps the failure texts the shell and the page give", async () => {
    const cases: Array<[unknown, string]> = [
      ["plain text from the shell", "plain text from the shell"],
      [new Error("an error object"), "an error object"],
      [undefined, "Failed to check for updates"],
    ];
    for (const [failure, expected] of cases) {
      const { host, checks } = fakeHost();
      const controller = new UpdateController(host);
      const done = controller.checkForUpdate();
      checks[0].reject(failure);
      await done;
      expect(controller.getSnapshot()).toMatchObject({
        isChecking: false,
        updateAvailable: false,
        error: expected,
      });
    }
  });

  it("does nothing without an update handle, and dismissing forgets it", async () => {
    const { host, checks, downloads, update } = fakeHost();
    const controller = new UpdateController(host);
    await controller.downloadAndInstall();
    expect(controller.getSnapshot().isDownloading).toBe(false);
    const done = controller.checkForUpdate();
    checks[0].resolve(update());
    await done;
    controller.dismissUpdate();
    expect(controller.getSnapshot()).toMatchObject({ updateAvailable: false, updateInfo: null });
    await controller.downloadAndInstall();
    expect(downloads).toHaveLength(0);
  });
});

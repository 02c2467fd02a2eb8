// Two participants of one call, each with the page's WebRTC engine and Chromium's fake devices,
// meet in the room of their own stand-in services: both receive the other's audio and video, a
// mute reaches the other side, and ending the call ends the room and every captured track.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import type { Browser, Page } from "playwright-core";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchServices, type RunningServices } from "../support/services";
import { fakeMediaFlags, launchBrowser } from "./support/browser";
import { demoPassword, repoRoot, servicesBinary } from "./support/paths";

async function harnessScript(): Promise<string> {
  const result = await build({
    configFile: false,
    logLevel: "silent",
    root: repoRoot,
    resolve: { alias: { "@client": `${repoRoot}/client` } },
    build: {
      write: false,
      minify: false,
      lib: { entry: `${repoRoot}/tests/e2e/support/meetingHarness.ts`, formats: ["es"], fileName: "harness" },
    },
  });
  const outputs = (Array.isArray(result) ? result : [result]) as Array<{ output: Array<{ code?: string }> }>;
  const code = outputs[0]?.output[0]?.code;
  if (!code) throw new Error("the meeting harness did not bundle");
  return code;
}

async function servePage(script: string): Promise<{ server: Server; origin: string }> {
  const server = createServer((request, response) => {
    if (request.url === "/harness.js") {
      response.writeHead(200, { "content-type": "text/javascript" });
      response.end(script);
      return;
    }
    response.writeHead(200, { "content-type": "text/html" });
    response.end("<!doctype html><title>Meeting check</title><body></body>");
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  return { server, origin: `http://127.0.0.1:${(server.address() as AddressInfo).port}` };
}

async function api<T>(url: string, token: string | null, body?: unknown): Promise<T> {
  const response = await fetch(url, {
    method: body === undefined ? "GET" : "POST",
    headers: { "content-type": "application/json", ...(token ? { authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!response.ok) throw new Error(`${url} answered ${response.status}: ${await response.text()}`);
  return (await response.json()) as T;
}

async function signIn(services: RunningServices, email: string, orgId?: string) {
  const login = await api<{ token: string; orgId?: string }>(`${services.coreUrl}/auth/login`, null, {
    email,
    password: demoPassword,
    explicitWorkspaceSelection: true,
  });
  if (!orgId || login.orgId === orgId) return login;
  return api<{ token: string; orgId: string }>(`${services.coreUrl}/auth/switch-org`, login.token, { orgId });
}

interface Stats {
  peerId: string;
  audioBytesReceived: number;
  videoBytesReceived: number;
  bytesSent: number;
}

const stats = (page: Page) => page.evaluate(() => window.__quorvelMeetingStats?.() ?? Promise.resolve([]));

describe("meeting engines in Chromium", () => {
  let services: RunningServices;
  let page: { server: Server; origin: string };
  let browser: Browser;

  beforeAll(async () => {
    page = await servePage(await harnessScript());
    services = await launchServices({
      binary: servicesBinary,
      allowOrigins: [page.origin],
      name: "meeting-engines",
    });
    browser = await launchBrowser(fakeMediaFlags);
  });

  afterAll(async () => {
    await browser?.close();
    await services?.close();
    await new Promise((done) => page?.server.close(done));
  });

  it("two peers receive each other's audio and video, see a mute, and stop when the call ends", async () => {
    const sam = await signIn(services, "demo2@quorvel.test");
    const ana = await signIn(services, "demo1@quorvel.test", sam.orgId);
    const { channels } = await api<{ channels: Array<{ id: string; name: string }> }>(
      `${services.chatUrl}/channels`,
      sam.token,
    );
    const general = channels.find((c) => c.name === "general")?.id;
    const started = await api<{ call: { id: string }; authToken: string }>(
      `${services.chatUrl}/channels/${general}/calls`,
      sam.token,
      { kind: "video" },
    );
    const callId = started.call.id;
    const joined = await api<{ authToken: string }>(
      `${services.chatUrl}/calls/${callId}/join`,
      ana.token,
      {},
    );

    const pages = await Promise.all(
      [started.authToken, joined.authToken].map(async (token) => {
        const context = await browser.newContext();
        const p = await context.newPage();
        const lines: string[] = [];
        p.on("console", (m) => lines.push(`${m.type()}: ${m.text()}`));
        await p.goto(page.origin);
        await p.addScriptTag({ url: "/harness.js", type: "module" });
        await p.waitForFunction(() => "meetingHarness" in window);
        await p.evaluate((o) => window.meetingHarness.start(o), {
          chatUrl: services.chatUrl,
          token,
          callId,
          kind: "video" as const,
        });
        return { page: p, lines };
      }),
    );
    const [samPage, anaPage] = pages.map((p) => p.page);
    const explain = () => pages.map((p, i) => `page ${i}:\n${p.lines.join("\n")}`).join("\n");

    // Media flows both ways: each side's counters show the other's audio and video arriving.
    for (const p of [samPage, anaPage]) {
      await expect
        .poll(
          async () => {
            const [peer] = (await stats(p)) as Stats[];
            return Boolean(
              peer && peer.audioBytesReceived > 0 && peer.videoBytesReceived > 0 && peer.bytesSent > 0,
            );
          },
          { timeout: 20_000, interval: 250, message: explain() },
        )
        .toBe(true);
      expect(await p.evaluate(() => window.meetingHarness.snapshot()?.peers[0]?.connection)).toBe(
        "connected",
      );
    }
    // The fake microphone beeps: the other side's meter hears it.
    await expect
      .poll(async () => anaPage.evaluate(() => window.meetingHarness.snapshot()?.peers[0]?.level ?? 0), {
        timeout: 10_000,
        interval: 100,
      })
      .toBeGreaterThan(0.06);

    // The others' voices move to the chosen speaker.
    const speakers = await anaPage.evaluate(() => window.meetingHarness.speakers());
    const output = speakers.find((s) => s.deviceId !== "default");
    expect(output, JSON.stringify(speakers)).toBeDefined();
    await anaPage.evaluate((id) => window.meetingHarness.chooseSpeaker(id), output?.deviceId ?? "");
    expect(await anaPage.evaluate(() => window.meetingHarness.sinkIds())).toEqual([output?.deviceId]);

    await samPage.evaluate(() => window.meetingHarness.setMedia(false, true));
    await expect
      .poll(() => anaPage.evaluate(() => window.meetingHarness.snapshot()?.peers[0]?.media))
      .toEqual({ audio: false, video: true });

    await api(`${services.chatUrl}/calls/${callId}/end`, sam.token, {});
    for (const p of [samPage, anaPage]) {
      await expect.poll(() => p.evaluate(() => window.meetingHarness.snapshot()?.leftState)).toBe("ended");
      expect(await p.evaluate(() => window.meetingHarness.liveTracks())).toBe(0);
      expect(await p.evaluate(() => window.__quorvelMeetingStats)).toBeUndefined();
    }
  });
});

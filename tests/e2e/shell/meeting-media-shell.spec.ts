// The shell's native call media (webrtcbin) against Chromium's own WebRTC with fake devices:
// the journey relays the signalling itself, both ways round (the shell offers, then Chromium
// offers), and each side must receive the other's audio and video. Loopback only.
import { existsSync } from "node:fs";
import type { Page } from "playwright-core";
import { afterAll, describe, expect, inject, it } from "vitest";
import { fakeMediaFlags, launchBrowser } from "../support/browser";
import { makeHome, ShellSession, shellBinary, waitFor } from "../support/shell";

const rigDir = process.env.QUORVEL_RIG_DIR;

type SignalData =
  | { description: { type: "offer" | "answer"; sdp: string } }
  | { candidate: { candidate: string; sdpMid: string | null; sdpMLineIndex: number | null } | null };

interface ShellEvents {
  signals: { peerId: string; data: SignalData }[];
  states: Record<string, string>;
  frames: Record<string, number>;
  levels: Record<string, number>;
}

// Host candidates of this machine other than loopback are never used, so no packet leaves 127.0.0.1.
const onLoopback = (data: SignalData) =>
  !("candidate" in data) || data.candidate === null || / 127\.0\.0\.1 /.test(data.candidate.candidate);

/** In the shell page: a channel that keeps what the plug-in reports, frames only counted. */
const subscribeScript = `
  const host = window.__QUORVEL_HOST__;
  const events = { signals: [], states: {}, frames: {}, levels: {} };
  window.__meetingEvents = events;
  let next = 0;
  const pending = new Map();
  const id = host.transformCallback((frame) => {
    if ("message" in frame) pending.set(frame.index, frame.message);
    while (pending.has(next)) {
      const message = pending.get(next);
      pending.delete(next);
      next += 1;
      if (message.type === "signal") events.signals.push({ peerId: message.peerId, data: message.data });
      else if (message.type === "state") events.states[message.peerId] = message.state;
      else if (message.type === "frame") events.frames[message.who] = (events.frames[message.who] ?? 0) + 1;
      else if (message.type === "level") events.levels[message.who] = Math.max(events.levels[message.who] ?? 0, message.level);
    }
  });
  host.invoke("plugin:meeting|subscribe", { channel: "__CHANNEL__:" + id }).then(
    () => done({ ok: true }), (error) => done({ ok: false, error }));`;

/** In Chromium: one peer connection with the fake camera and microphone. */
async function browserPeer(page: Page, offer: boolean) {
  await page.evaluate(async (makeOffer) => {
    const w = window as unknown as Record<string, unknown>;
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true, video: true });
    const pc = new RTCPeerConnection({ bundlePolicy: "max-bundle" });
    const outbox: unknown[] = [];
    w.__pc = pc;
    w.__outbox = outbox;
    pc.onicecandidate = (e) => outbox.push({ candidate: e.candidate ? e.candidate.toJSON() : null });
    for (const track of stream.getTracks()) pc.addTrack(track, stream);
    if (makeOffer) {
      await pc.setLocalDescription(await pc.createOffer());
      outbox.unshift({ description: { type: "offer", sdp: pc.localDescription?.sdp } });
    }
  }, offer);
}

async function browserReceive(page: Page, data: SignalData) {
  await page.evaluate(async (signal) => {
    const w = window as unknown as { __pc: RTCPeerConnection; __outbox: unknown[] };
    const pc = w.__pc;
    if ("description" in signal) {
      await pc.setRemoteDescription(signal.description);
      if (signal.description.type === "offer") {
        await pc.setLocalDescription(await pc.createAnswer());
        w.__outbox.push({ description: { type: "answer", sdp: pc.localDescription?.sdp } });
      }
    } else if (signal.candidate) {
      await pc.addIceCandidate(signal.candidate);
    }
  }, data);
}

async function browserBytes(page: Page) {
  return page.evaluate(async () => {
    const pc = (window as unknown as { __pc: RTCPeerConnection }).__pc;
    const totals = { audio: 0, video: 0, state: pc.connectionState };
    (await pc.getStats()).forEach((report) => {
      if (report.type === "inbound-rtp")
        totals[report.kind as "audio" | "video"] += report.bytesReceived ?? 0;
    });
    return totals;
  });
}

describe.runIf(rigDir && existsSync(shellBinary))("call media between the shell and Chromium", () => {
  const home = makeHome();
  afterAll(() => home.remove());

  it("connects both ways round and each side receives the other's audio and video", async () => {
    const shell = await ShellSession.launch({ home: home.dir, env: { QUORVEL_TEST_MEDIA: "1" } });
    const browser = await launchBrowser(fakeMediaFlags);
    try {
      const page = await browser.newPage();
      await page.goto(inject("clientOrigin"));
      expect(await shell.executeAsync(subscribeScript)).toEqual({ ok: true });

      for (const shellOffers of [true, false]) {
        const peer = shellOffers ? "chromium-a" : "chromium-b";
        // Test sources stand behind both kinds of media.
        expect(await shell.invoke("plugin:meeting|start", { audio: true, video: true })).toEqual({
          ok: true,
          value: { audio: true, video: true },
        });
        await browserPeer(page, !shellOffers);
        expect(
          await shell.invoke("plugin:meeting|connect", { peerId: peer, initiator: shellOffers }),
        ).toEqual({
          ok: true,
          value: null,
        });

        // Relay until both sides receive media.
        const relayOnce = async () => {
          const fromShell = await shell.execute<SignalData[]>(
            `const list = window.__meetingEvents.signals.filter((s) => s.peerId === arguments[0]);
             window.__meetingEvents.signals = window.__meetingEvents.signals.filter((s) => s.peerId !== arguments[0]);
             return list.map((s) => s.data);`,
            peer,
          );
          for (const data of fromShell.filter(onLoopback)) await browserReceive(page, data);
          const fromBrowser = await page.evaluate(() => {
            const w = window as unknown as { __outbox: unknown[] };
            return w.__outbox.splice(0) as SignalData[];
          });
          for (const data of fromBrowser.filter(onLoopback)) {
            const applied = await shell.invoke("plugin:meeting|signal", { peerId: peer, data });
            expect(applied).toEqual({ ok: true, value: null });
          }
        };
        await waitFor(
          async () => {
            await relayOnce();
            const seen = await browserBytes(page);
            const stats = await shell.invoke("plugin:meeting|stats");
            const mine = stats.ok
              ? (stats.value as { peerId: string; audioBytesReceived: number; videoBytesReceived: number }[])
              : [];
            const counters = mine.find((s) => s.peerId === peer);
            return (
              seen.audio > 2000 &&
              seen.video > 5000 &&
              (counters?.audioBytesReceived ?? 0) > 2000 &&
              (counters?.videoBytesReceived ?? 0) > 5000
            );
          },
          25_000,
          250,
        );
        if (shellOffers) {
          // Mid-call: the test sources are offered as devices and can be chosen; mute and camera-off keep the call.
          const devices = await shell.invoke("plugin:meeting|devices");
          expect(devices.ok && (devices.value as { deviceId: string }[]).map((d) => d.deviceId)).toEqual(
            expect.arrayContaining(["test:audio", "test:video", "test:speaker"]),
          );
          for (const [kind, deviceId] of [
            ["videoinput", "test:video"],
            ["audioinput", "test:audio"],
            ["audiooutput", "test:speaker"],
          ])
            expect(await shell.invoke("plugin:meeting|use_device", { kind, deviceId })).toEqual({
              ok: true,
              value: null,
            });
          expect(await shell.invoke("plugin:meeting|set_media", { audio: false, video: false })).toEqual({
            ok: true,
            value: null,
          });
          const before = (await browserBytes(page)).video;
          await waitFor(async () => (await browserBytes(page)).video > before + 2000, 10_000, 250);
        }
        if (!shellOffers) {
          // Chromium restarts ICE with a new offer on the running connection; the shell answers it.
          await page.evaluate(async () => {
            const w = window as unknown as { __pc: RTCPeerConnection; __outbox: unknown[] };
            w.__pc.restartIce();
            await w.__pc.setLocalDescription(await w.__pc.createOffer());
            w.__outbox.push({ description: { type: "offer", sdp: w.__pc.localDescription?.sdp } });
          });
          const before = await browserBytes(page);
          await waitFor(
            async () => {
              await relayOnce();
              const now = await browserBytes(page);
              const signaling = await page.evaluate(
                () => (window as unknown as { __pc: RTCPeerConnection }).__pc.signalingState,
              );
              return signaling === "stable" && now.state === "connected" && now.video > before.video + 5000;
            },
            15_000,
            250,
          );
        }
        const events = await shell.execute<ShellEvents>("return window.__meetingEvents");
        expect(events.states[peer]).toBe("connected");
        // Video frames stay in the shell, which draws them itself; none travel to the page.
        expect(events.frames).toEqual({});
        const frames = await shell.invoke("plugin:meeting|video_frames");
        const received = frames.ok ? (frames.value as Record<string, { received: number }>) : {};
        expect(received[peer]?.received).toBeGreaterThan(0);
        expect(received.self?.received).toBeGreaterThan(0);
        expect(events.levels[peer]).toBeGreaterThan(0);

        // Leaving ends the pipeline: nothing is left to report or to signal to.
        expect(await shell.invoke("plugin:meeting|stop")).toEqual({ ok: true, value: null });
        expect(await shell.invoke("plugin:meeting|stats")).toEqual({ ok: true, value: [] });
        expect(
          await shell.invoke("plugin:meeting|signal", { peerId: peer, data: { candidate: null } }),
        ).toEqual({
          ok: false,
          error: "The meeting media is not running",
        });
        await page.evaluate(() => (window as unknown as { __pc: RTCPeerConnection }).__pc.close());
      }

      // A page that reloads mid-call has lost it: the shell ends the media with the old page.
      expect(await shell.invoke("plugin:meeting|start", { audio: true, video: true })).toMatchObject({
        ok: true,
      });
      expect(await shell.invoke("plugin:meeting|connect", { peerId: "late", initiator: true })).toEqual({
        ok: true,
        value: null,
      });
      await shell.navigate("quorvel://localhost/");
      await shell.waitForLoad();
      expect(await shell.invoke("plugin:meeting|stats")).toEqual({ ok: true, value: [] });
    } finally {
      await browser.close();
      await shell.quit();
    }
  });
});

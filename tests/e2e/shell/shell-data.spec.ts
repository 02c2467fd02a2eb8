// What the shell keeps for the user across runs, and the recorder read back
// through the file scheme, in the real window under the desktop rig.
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { makeHome, ShellSession, shellBinary, shellDirs } from "../support/shell";

const rigDir = process.env.QUORVEL_RIG_DIR;

// A file-backed capture device: 16-bit mono at 16 kHz read from capture.raw.
function captureDevice(home: string): string {
  const raw = join(home, "capture.raw");
  const samples = Buffer.alloc(200_000);
  for (let i = 0; i < samples.length; i++) samples[i] = (i * 13 + (i >> 9)) & 0xff;
  writeFileSync(raw, samples);
  return `pcm.testcap { type file slave.pcm "null" file "/dev/null" infile "${raw}" format "raw" }
pcm.!default { type plug slave { pcm "testcap" format S16_LE rate 16000 channels 1 } }
`;
}

describe.runIf(rigDir && existsSync(shellBinary))("what the shell keeps", () => {
  const home = makeHome();
  afterAll(() => home.remove());

  it("keeps local storage across a restart", async () => {
    const first = await ShellSession.launch({ home: home.dir });
    await first.execute(`localStorage.setItem("quorvel.persisted", "kept across runs");`);
    await first.quit();

    const second = await ShellSession.launch({ home: home.dir });
    try {
      expect(await second.execute("return localStorage.getItem('quorvel.persisted')")).toBe(
        "kept across runs",
      );
    } finally {
      await second.quit();
    }
  });

  it("records the microphone to a WAV file the page reads back, and serves nothing else", async () => {
    const shell = await ShellSession.launch({ home: home.dir, asoundrc: captureDevice(home.dir) });
    try {
      // The page can follow the shell's log; recording writes to it.
      await shell.execute(`
        window.__logs = [];
        const id = window.__QUORVEL_HOST__.transformCallback((e) => window.__logs.push(e.payload));
        window.__QUORVEL_HOST__.invoke("plugin:event|listen", { event: "log://log", handler: id });`);

      expect(await shell.invoke("plugin:mic-recorder|start_recording")).toEqual({ ok: true, value: null });
      expect(await shell.invoke("plugin:mic-recorder|start_recording")).toEqual({
        ok: false,
        error: "Recording is already in progress.",
      });
      await new Promise((r) => setTimeout(r, 300));
      const stopped = await shell.invoke("plugin:mic-recorder|stop_recording");
      expect(stopped.ok).toBe(true);
      const path = (stopped as { value: string }).value;
      expect(path.startsWith(`${shellDirs(home.dir).recordings}/`)).toBe(true);
      expect(path).toMatch(/\/\d{14}(-\d+)?\.wav$/);
      expect(await shell.invoke("plugin:mic-recorder|stop_recording")).toEqual({
        ok: false,
        error: "No recording in progress.",
      });

      const read = await shell.executeAsync<{ status: number; type: string; bytes: number[] }>(
        `fetch(window.__QUORVEL_HOST__.convertFileSrc(arguments[0]))
           .then(async (r) => done({ status: r.status, type: r.headers.get("content-type"),
                                      bytes: Array.from(new Uint8Array(await r.arrayBuffer())) }))
           .catch((e) => done({ status: -1, type: String(e), bytes: [] }));`,
        path,
      );
      expect(read.status).toBe(200);
      expect(read.type).toBe("audio/wav");
      const wav = Buffer.from(read.bytes);
      expect(wav.toString("latin1", 0, 4)).toBe("RIFF");
      expect(wav.readUInt16LE(22)).toBe(1);
      expect(wav.readUInt32LE(24)).toBe(16000);
      expect(wav.readUInt16LE(34)).toBe(16);
      expect(wav.equals(readFileSync(path))).toBe(true);
      const raw = readFileSync(join(home.dir, "capture.raw"));
      expect(wav.subarray(44).equals(raw.subarray(0, wav.length - 44))).toBe(true);

      // Anything outside the recordings folder is refused, however it is spelled.
      for (const outside of ["/etc/passwd", `${shellDirs(home.dir).recordings}/../logs/Quorvel.log`]) {
        const refused = await shell.executeAsync<string>(
          `fetch(window.__QUORVEL_HOST__.convertFileSrc(arguments[0])).then((r) => done("served " + r.status), () => done("refused"));`,
          outside,
        );
        expect(refused, outside).toBe("refused");
      }

      const logs = await shell.execute<{ message: string }[]>("return window.__logs");
      expect(logs.some((l) => l.message.includes("[mic-recorder][INFO] recording saved to"))).toBe(true);
      expect(readFileSync(join(shellDirs(home.dir).logs, "Quorvel.log"), "utf8")).toContain(
        "recording saved to",
      );
    } finally {
      await shell.quit();
    }
  });
});

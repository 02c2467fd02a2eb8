// The messaging soak: two people write in #general through the real client in Chromium and
// a third through the API, while a proxy cuts every browser connection at random moments,
// the services restart (the first time killed) and one person is offline for a while. At
// the end every window's timeline is compared with what the service stored.
import { accessSync } from "node:fs";
import { type Browser, type BrowserContext, chromium, type Page } from "playwright-core";
import { type ChaosProxy, startChaosProxy } from "./chaosProxy";
import { launchServices, type RunningServices } from "./services";

export interface SoakSettings {
  /** How long the three keep writing. */
  durationMs: number;
  /** Moments at which every browser connection is cut, spread at random over the run. */
  cuts: number;
  /** Service restarts, evenly spread; the first is a kill (SIGKILL). */
  restarts: number;
  /** How long the services stay down on each restart. */
  downMs: number;
  /** How long the second person is offline (0: never), starting at a third of the run. */
  offlineMs: number;
  /** Average pause between two messages of one writer. */
  writeEveryMs: number;
  /** How long the windows may take at the end to send and show everything. */
  settleMs: number;
}

export const fullSoak: SoakSettings = {
  durationMs: 10 * 60_000,
  cuts: 100,
  restarts: 5,
  downMs: 3000,
  offlineMs: 60_000,
  writeEveryMs: 1500,
  settleMs: 90_000,
};

export interface SoakOptions {
  /** The quorvel-services executable. */
  binary: string;
  /** Origin of the static server of the journey client. */
  clientOrigin: string;
  /** The service ports the journey client was built for; the proxies send them on. */
  clientPorts: { core: number; chat: number; cdn: number };
  settings: SoakSettings;
  log?: (line: string) => void;
}

export interface WindowCounts {
  name: string;
  shown: number;
  /** Stored messages the window does not show. */
  lost: number;
  /** Messages shown more than once (by their unique text). */
  duplicated: number;
  /** Shown messages the service does not hold (ids it never gave). */
  phantom: number;
  /** Entries of this window still waiting to be sent (or failed) at the end. */
  unsent: number;
}

export interface SoakReport {
  settings: SoakSettings;
  sent: { a: number; b: number; api: number; total: number };
  stored: number;
  /** Sent texts the service holds more than once. */
  storedTwice: number;
  /** Sent texts the service never stored. */
  neverStored: number;
  windows: WindowCounts[];
  /** Per disturbance, how long until a message posted right after it showed in each window. */
  recoveries: Array<{ what: string; window: string; ms: number | null }>;
  /** From the end of writing until every window showed exactly what was stored. */
  settledInMs: number | null;
  cutsDone: number;
  connectionsCut: number;
  restartsDone: number;
}

interface Session {
  token: string;
  userId: string;
  orgId?: string;
}

interface StoredMessage {
  id: number | string;
  text?: string;
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
const SOAK_TEXT = /(soak-[ABC]-\d+|probe-[\w-]+)/;

function findChromium(): string {
  for (const dir of (process.env.PATH ?? "").split(":")) {
    for (const name of ["chromium", "chromium-browser"]) {
      const candidate = `${dir}/${name}`;
      try {
        accessSync(candidate);
        return candidate;
      } catch {}
    }
  }
  throw new Error("chromium is not on PATH (scripts/install-deps installs it)");
}

async function json<T>(url: string, init: RequestInit & { token?: string } = {}): Promise<T> {
  const headers: Record<string, string> = {};
  if (init.token) headers.authorization = `Bearer ${init.token}`;
  if (init.body) headers["content-type"] = "application/json";
  const response = await fetch(url, { ...init, headers, signal: AbortSignal.timeout(10_000) });
  if (!response.ok) throw new Error(`${init.method ?? "GET"} ${url} answered ${response.status}`);
  return (await response.json()) as T;
}

/** Retries a request until it goes through (the services may be restarting). */
async function persist<T>(run: () => Promise<T>, giveUpAt: number): Promise<T> {
  for (;;) {
    try {
      return await run();
    } catch (error) {
      if (Date.now() > giveUpAt) throw error;
      await sleep(300);
    }
  }
}

async function storedMessages(services: RunningServices, session: Session, channelId: string) {
  const all: StoredMessage[] = [];
  let after = 0;
  for (;;) {
    const page = await json<{ messages: StoredMessage[] }>(
      `${services.chatUrl}/channels/${channelId}/messages/paginated?afterSeq=${after}&limit=100`,
      { token: session.token },
    );
    all.push(...page.messages);
    if (page.messages.length < 100) return all;
    after = Math.max(...page.messages.map((m) => Number(m.id)));
  }
}

/** Every row of a window's timeline: scrolled to the very beginning, then read downwards. */
async function shownRows(page: Page): Promise<Array<{ id: string; text: string }>> {
  const log = page.locator('[role="log"]');
  await log.waitFor();
  // At the top, older pages load; the channel's beginning shows once there are no more.
  let atBeginning = 0;
  for (let i = 0; i < 600 && atBeginning < 3; i++) {
    const top = await log.evaluate((el) => {
      el.scrollTop = 0;
      const marker = [...el.querySelectorAll("*")].find((node) =>
        node.textContent?.startsWith("This is the very beginning of the #"),
      );
      return marker !== undefined && el.scrollTop === 0;
    });
    atBeginning = top ? atBeginning + 1 : 0;
    await sleep(200);
  }
  const rows = new Map<string, string>();
  for (let i = 0; i < 2000; i++) {
    const { done, seen } = await log.evaluate((el) => {
      const seen = [...el.querySelectorAll<HTMLElement>("[data-message-id]")].map((row) => [
        row.dataset.messageId ?? "",
        row.querySelector(".message-body")?.textContent ?? row.textContent ?? "",
      ]);
      const done = el.scrollTop + el.clientHeight >= el.scrollHeight - 1;
      el.scrollTop += Math.max(100, el.clientHeight * 0.6);
      return { done, seen };
    });
    for (const [id, text] of seen) rows.set(id, text);
    if (done) break;
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  }
  await log.evaluate((el) => {
    el.scrollTop = el.scrollHeight;
  });
  return [...rows].map(([id, text]) => ({ id, text }));
}

function countWindow(
  name: string,
  rows: Array<{ id: string; text: string }>,
  stored: StoredMessage[],
): WindowCounts {
  const storedIds = new Set(stored.map((m) => String(m.id)));
  const shownIds = new Set(rows.map((r) => r.id));
  const byText = new Map<string, number>();
  for (const row of rows) {
    const key = SOAK_TEXT.exec(row.text)?.[1];
    if (key) byText.set(key, (byText.get(key) ?? 0) + 1);
  }
  return {
    name,
    shown: rows.length,
    lost: [...storedIds].filter((id) => !shownIds.has(id)).length,
    duplicated: [...byText.values()].filter((n) => n > 1).length,
    phantom: rows.filter((r) => !r.id.startsWith("temp-") && !storedIds.has(r.id)).length,
    unsent: rows.filter((r) => r.id.startsWith("temp-")).length,
  };
}

async function outboxEmpty(page: Page): Promise<boolean> {
  return page
    .evaluate(() => Object.keys(localStorage).every((key) => !key.startsWith("outbox:")))
    .catch(() => false);
}

export async function runMessagingSoak(options: SoakOptions): Promise<SoakReport> {
  const { settings } = options;
  const log = options.log ?? (() => {});
  const services = await launchServices({
    binary: options.binary,
    allowOrigins: [options.clientOrigin],
    name: "soak",
  });
  const proxies: ChaosProxy[] = [];
  let browser: Browser | null = null;
  try {
    const target = (hostPort: string) => {
      const port = Number(hostPort.slice(hostPort.lastIndexOf(":") + 1));
      const { clientPorts: from } = options;
      const to = services.ports;
      if (port === from.core) return `127.0.0.1:${to.core}`;
      if (port === from.chat) return `127.0.0.1:${to.chat}`;
      if (port === from.cdn) return `127.0.0.1:${to.cdn}`;
      return hostPort;
    };
    proxies.push(await startChaosProxy(target), await startChaosProxy(target));

    const password = process.env.QUORVEL_DEMO_PASSWORD ?? "quorvel-demo";
    const signIn = (email: string) =>
      json<Session>(`${services.coreUrl}/auth/login`, {
        method: "POST",
        body: JSON.stringify({ email, password, explicitWorkspaceSelection: true }),
      });
    const switchTo = async (session: Session, orgId: string): Promise<Session> => {
      const answer = await json<{ token: string; orgId: string }>(`${services.coreUrl}/auth/switch-org`, {
        method: "POST",
        token: session.token,
        body: JSON.stringify({ orgId }),
      });
      return { ...session, token: answer.token, orgId: answer.orgId };
    };
    const sessionB = await signIn("demo2@quorvel.test");
    const orgId = sessionB.orgId ?? "";
    const sessionA = await switchTo(await signIn("demo1@quorvel.test"), orgId);
    const sessionC = await switchTo(await signIn("demo3@quorvel.test"), orgId);
    const { channels } = await json<{ channels: Array<{ id: string; name: string }> }>(
      `${services.chatUrl}/channels`,
      { token: sessionB.token },
    );
    const general = String(channels.find((c) => c.name === "general")?.id);

    browser = await chromium.launch({
      executablePath: findChromium(),
      headless: true,
      args: ["--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-quic"],
    });
    const open = async (session: Session, proxy: ChaosProxy) => {
      const context: BrowserContext = await (browser as Browser).newContext({
        viewport: { width: 1100, height: 800 },
        proxy: { server: proxy.server },
      });
      await context.addInitScript((s: Session) => {
        if (sessionStorage.getItem("soak-session")) return;
        sessionStorage.setItem("soak-session", "1");
        localStorage.setItem("token", s.token);
        localStorage.setItem("userId", s.userId);
        if (s.orgId) localStorage.setItem("orgId", s.orgId);
      }, session);
      const page = await context.newPage();
      await page.goto(`${options.clientOrigin}/?channelId=${general}`);
      await page.getByRole("textbox", { name: "Message #general" }).waitFor({ timeout: 30_000 });
      return { context, page };
    };
    const a = await open(sessionA, proxies[0]);
    const b = await open(sessionB, proxies[1]);
    const windows = [
      { name: "A", ...a },
      { name: "B", ...b },
    ];

    const started = Date.now();
    const offlineAt = settings.offlineMs > 0 ? settings.durationMs / 3 : Number.POSITIVE_INFINITY;
    const offlineEnd = Number.isFinite(offlineAt) ? offlineAt + settings.offlineMs + 5000 : 0;
    const writeUntil = started + Math.max(settings.durationMs, offlineEnd);
    const giveUpAt = writeUntil + settings.settleMs;
    const sent = { a: 0, b: 0, api: 0 };
    const texts: string[] = [];
    const background: Array<Promise<unknown>> = [];
    const recoveries: SoakReport["recoveries"] = [];

    const apiPost = (text: string) =>
      persist(
        () =>
          json(`${services.chatUrl}/channels/${general}/messages`, {
            method: "POST",
            token: sessionC.token,
            body: JSON.stringify({ text: `<p>${text}</p>`, clientMessageId: text }),
          }),
        giveUpAt,
      );

    const writeInWindow = async (name: "A" | "B", page: Page) => {
      for (let n = 1; Date.now() < writeUntil; n++) {
        await sleep(settings.writeEveryMs * (0.5 + Math.random()));
        const text = `soak-${name}-${n}`;
        try {
          const composer = page.getByRole("textbox", { name: "Message #general" });
          await composer.click({ timeout: 5000 });
          await page.keyboard.type(text);
          await page.getByRole("button", { name: "Send" }).click({ timeout: 5000 });
          texts.push(text);
          if (name === "A") sent.a++;
          else sent.b++;
        } catch (error) {
          log(`window ${name} could not write ${text}: ${String(error).slice(0, 200)}`);
        }
      }
    };
    const writeThroughApi = async () => {
      for (let n = 1; Date.now() < writeUntil; n++) {
        await sleep(settings.writeEveryMs * (0.5 + Math.random()));
        const text = `soak-C-${n}`;
        texts.push(text);
        sent.api++;
        await apiPost(text).catch((error) => log(`api send ${text} failed: ${error}`));
      }
    };
    /** Posts a probe right after a disturbance and times its arrival in each window. */
    const probe = (what: string, only?: string) => {
      const text = `probe-${what}`;
      const from = Date.now();
      texts.push(text);
      sent.api++;
      background.push(
        (async () => {
          await apiPost(text).catch(() => {});
          await Promise.all(
            windows
              .filter((w) => !only || w.name === only)
              .map(async (w) => {
                const row = w.page.locator(".message-body", { hasText: text });
                const ok = await row
                  .first()
                  .waitFor({ state: "attached", timeout: Math.max(1000, giveUpAt - Date.now()) })
                  .then(() => true)
                  .catch(() => false);
                recoveries.push({ what, window: w.name, ms: ok ? Date.now() - from : null });
              }),
          );
        })(),
      );
    };

    let cutsDone = 0;
    let connectionsCut = 0;
    const cutTimes = Array.from({ length: settings.cuts }, () => Math.random() * settings.durationMs).sort(
      (x, y) => x - y,
    );
    const cutter = (async () => {
      for (const at of cutTimes) {
        await sleep(Math.max(0, started + at - Date.now()));
        for (const proxy of proxies) connectionsCut += proxy.cut();
        cutsDone++;
      }
    })();
    let restartsDone = 0;
    const restarter = (async () => {
      for (let i = 0; i < settings.restarts; i++) {
        const at = ((i + 0.5) * settings.durationMs) / settings.restarts;
        await sleep(Math.max(0, started + at - Date.now()));
        const signal = i === 0 ? "SIGKILL" : "SIGTERM";
        log(`restart ${i + 1} (${signal}) at ${Math.round((Date.now() - started) / 1000)} s`);
        await services.stop(signal);
        await sleep(settings.downMs);
        await services.start();
        restartsDone++;
        probe(`restart-${i + 1}`);
      }
    })();
    const offline = (async () => {
      if (!Number.isFinite(offlineAt)) return;
      await sleep(offlineAt);
      log(`B offline at ${Math.round((Date.now() - started) / 1000)} s for ${settings.offlineMs / 1000} s`);
      proxies[1].setBlocked(true);
      await b.context.setOffline(true);
      await sleep(settings.offlineMs);
      await b.context.setOffline(false);
      proxies[1].setBlocked(false);
      probe("online-again", "B");
    })();

    await Promise.all([
      writeInWindow("A", a.page),
      writeInWindow("B", b.page),
      writeThroughApi(),
      cutter,
      restarter,
      offline,
    ]);
    const wroteUntil = Date.now();
    log(`writing done after ${Math.round((wroteUntil - started) / 1000)} s; settling`);

    // Everything sent goes out and shows: wait until each window has nothing left to send
    // and its newest message is the newest stored one.
    let settledInMs: number | null = null;
    while (Date.now() < giveUpAt) {
      const stored = await storedMessages(services, sessionB, general).catch(() => null);
      const newest = stored?.length ? String(stored[stored.length - 1].id) : null;
      const ready = await Promise.all(
        windows.map(
          async (w) =>
            (await outboxEmpty(w.page)) &&
            newest !== null &&
            (await w.page.locator(`[data-message-id="${newest}"]`).count()) > 0,
        ),
      );
      if (ready.every(Boolean)) {
        settledInMs = Date.now() - wroteUntil;
        break;
      }
      await sleep(500);
    }
    await Promise.all(background);

    const stored = await storedMessages(services, sessionB, general);
    const storedTexts = new Map<string, number>();
    for (const m of stored) {
      const key = SOAK_TEXT.exec(m.text ?? "")?.[1];
      if (key) storedTexts.set(key, (storedTexts.get(key) ?? 0) + 1);
    }
    const counts: WindowCounts[] = [];
    for (const w of windows) counts.push(countWindow(w.name, await shownRows(w.page), stored));
    return {
      settings,
      sent: { ...sent, total: sent.a + sent.b + sent.api },
      stored: stored.length,
      storedTwice: [...storedTexts.values()].filter((n) => n > 1).length,
      neverStored: texts.filter((t) => !storedTexts.has(t)).length,
      windows: counts,
      recoveries,
      settledInMs,
      cutsDone,
      connectionsCut,
      restartsDone,
    };
  } finally {
    await browser?.close().catch(() => {});
    for (const proxy of proxies) await proxy.close().catch(() => {});
    await services.close();
  }
}

export function formatSoakReport(report: SoakReport): string {
  const s = report.settings;
  const lines = [
    `soak: ${Math.round(s.durationMs / 1000)} s of writing, ${report.cutsDone} cuts (${report.connectionsCut} connections), ` +
      `${report.restartsDone} restarts (first killed, ${s.downMs} ms down), ${Math.round(s.offlineMs / 1000)} s offline`,
    `sent: ${report.sent.total} (window A ${report.sent.a}, window B ${report.sent.b}, API ${report.sent.api})`,
    `stored: ${report.stored} messages in #general; sent but never stored: ${report.neverStored}; stored twice: ${report.storedTwice}`,
  ];
  for (const w of report.windows) {
    lines.push(
      `window ${w.name}: shown ${w.shown}, lost ${w.lost}, duplicated ${w.duplicated}, phantom ${w.phantom}, unsent ${w.unsent}`,
    );
  }
  for (const r of report.recoveries) {
    lines.push(`recovery after ${r.what} in window ${r.window}: ${r.ms === null ? "never" : `${r.ms} ms`}`);
  }
  lines.push(
    `settled: ${report.settledInMs === null ? "not within the settle time" : `${report.settledInMs} ms after the writing ended`}`,
  );
  return lines.join("\n");
}

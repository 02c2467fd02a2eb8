// The messaging soak: two people write in #general through the real client in Chromium and
// a third through the API, who also edits and deletes some of their messages, while a proxy
// cuts every browser connection at random moments, the services restart (the first time
// killed; one window is reloaded while they are down) and one person is offline for a while.
// At the end every window's timeline is compared with what the service stored.
import { accessSync } from "node:fs";
import { type Browser, type BrowserContext, chromium, type Page } from "playwright-core";
import type { ChaosProxy } from "./chaosProxy";
import { type ApiSession, json, persist, startProxiedServices } from "./proxiedServices";
import type { RunningServices } from "./services";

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
  /** Every this many of the third person's messages, they also edit or delete an earlier one (0: never). */
  changeEvery: number;
  /** Window A is reloaded while the services are down on each restart. */
  reloadWhileDown: boolean;
}

export const fullSoak: SoakSettings = {
  durationMs: 10 * 60_000,
  cuts: 100,
  restarts: 5,
  downMs: 3000,
  offlineMs: 60_000,
  writeEveryMs: 1500,
  settleMs: 90_000,
  changeEvery: 3,
  reloadWhileDown: true,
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
  /** Stored messages (not deleted) the window does not show. */
  lost: number;
  /** Messages shown more than once (by their unique text). */
  duplicated: number;
  /** Shown messages whose text is not the one stored (an edit that never arrived). */
  stale: number;
  /** Deleted messages still shown with their text. */
  deletedShown: number;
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
  /** Edits and deletions the third person made. */
  changes: { edits: number; deletions: number };
  /** Reloads of a window while the services were down. */
  reloadsWhileDown: number;
  windows: WindowCounts[];
  /** Per disturbance, how long until a message posted right after it showed in each window. */
  recoveries: Array<{ what: string; window: string; ms: number | null }>;
  /** From the end of writing until every window showed exactly what was stored. */
  settledInMs: number | null;
  cutsDone: number;
  connectionsCut: number;
  restartsDone: number;
}

interface StoredMessage {
  id: number | string;
  text?: string;
  deleted?: boolean;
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

async function storedMessages(services: RunningServices, session: ApiSession, channelId: string) {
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

/** The text a stored message shows: its HTML without the markup. */
function visibleText(html: string | undefined): string {
  return (html ?? "").replace(/<[^>]*>/g, "").trim();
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

/** A row of one of the soak's messages that shows another text than the stored one. */
function isStale(row: { text: string }, message: StoredMessage | undefined): boolean {
  if (!message || message.deleted || !SOAK_TEXT.test(message.text ?? "")) return false;
  return row.text.trim() !== visibleText(message.text);
}

function countWindow(
  name: string,
  rows: Array<{ id: string; text: string }>,
  stored: StoredMessage[],
): WindowCounts {
  const byId = new Map(stored.map((m) => [String(m.id), m]));
  const shownIds = new Set(rows.map((r) => r.id));
  const byText = new Map<string, number>();
  for (const row of rows) {
    const key = SOAK_TEXT.exec(row.text)?.[1];
    if (key) byText.set(key, (byText.get(key) ?? 0) + 1);
  }
  const standing = stored.filter((m) => !m.deleted);
  return {
    name,
    shown: rows.length,
    lost: standing.filter((m) => !shownIds.has(String(m.id))).length,
    duplicated: [...byText.values()].filter((n) => n > 1).length,
    stale: rows.filter((r) => isStale(r, byId.get(r.id))).length,
    // A deleted message may show as "[Message deleted]", as a fresh load shows it; not with its text.
    deletedShown: rows.filter((r) => byId.get(r.id)?.deleted && r.text.trim() !== "[Message deleted]").length,
    phantom: rows.filter((r) => !r.id.startsWith("temp-") && !byId.has(r.id)).length,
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
  const own = await startProxiedServices({
    binary: options.binary,
    clientOrigin: options.clientOrigin,
    clientPorts: options.clientPorts,
    proxies: 2,
    name: "soak",
  });
  const { services, proxies } = own;
  let browser: Browser | null = null;
  try {
    const sessionB = await own.signIn("demo2@quorvel.test");
    const orgId = sessionB.orgId ?? "";
    const sessionA = await own.signIn("demo1@quorvel.test", orgId);
    const sessionC = await own.signIn("demo3@quorvel.test", orgId);
    const { channels } = await own.chat<{ channels: Array<{ id: string; name: string }> }>(
      sessionB,
      "GET",
      "/channels",
    );
    const general = String(channels.find((c) => c.name === "general")?.id);

    browser = await chromium.launch({
      executablePath: findChromium(),
      headless: true,
      args: ["--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-quic"],
    });
    const open = async (session: ApiSession, proxy: ChaosProxy) => {
      const context: BrowserContext = await (browser as Browser).newContext({
        viewport: { width: 1100, height: 800 },
        proxy: { server: proxy.server },
      });
      await context.addInitScript((s: ApiSession) => {
        if (sessionStorage.getItem("soak-session")) return;
        sessionStorage.setItem("soak-session", "1");
        localStorage.setItem("token", s.token);
        localStorage.setItem("userId", s.userId);
        if (s.orgId) localStorage.setItem("orgId", s.orgId);
      }, session);
      const page = await context.newPage();
      // The tail of what the page printed, to explain a window that ends wrong.
      const console: string[] = [];
      page.on("console", (message) => {
        console.push(`${message.type()}: ${message.text().slice(0, 300)}`);
        if (console.length > 200) console.shift();
      });
      await page.goto(`${options.clientOrigin}/?channelId=${general}`);
      await page.getByRole("textbox", { name: "Message #general" }).waitFor({ timeout: 30_000 });
      return { context, page, console };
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
          own.chat<{ message: { id: number } }>(sessionC, "POST", `/channels/${general}/messages`, {
            text: `<p>${text}</p>`,
            clientMessageId: text,
          }),
        giveUpAt,
      );
    // The third person's messages that still stand, for their edits and deletions.
    const standing: Array<{ id: number; text: string; edits: number }> = [];
    const changes = { edits: 0, deletions: 0 };
    // A deleted message keeps no text on the service: it counts as stored.
    const deleted = new Set<string>();
    const changeOne = async () => {
      if (standing.length === 0) return;
      const index = Math.floor(Math.random() * standing.length);
      const target = standing[index];
      const path = `/channels/${general}/messages/${target.id}`;
      if (Math.random() < 0.5) {
        target.edits++;
        const text = `${target.text} edited ${target.edits}`;
        await persist(() => own.chat(sessionC, "POST", `${path}/edit`, { text: `<p>${text}</p>` }), giveUpAt);
        changes.edits++;
      } else {
        standing.splice(index, 1);
        deleted.add(target.text);
        // A deletion whose answer was lost is repeated and answered 404: it is done.
        await persist(
          () =>
            own.chat(sessionC, "DELETE", path).catch((error: unknown) => {
              if (!String(error).includes("answered 404")) throw error;
            }),
          giveUpAt,
        );
        changes.deletions++;
      }
    };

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
        try {
          const { message } = await apiPost(text);
          standing.push({ id: Number(message.id), text, edits: 0 });
          if (settings.changeEvery > 0 && n % settings.changeEvery === 0) await changeOne();
        } catch (error) {
          log(`api send or change of ${text} failed: ${error}`);
        }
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
    let reloadsWhileDown = 0;
    const restarter = (async () => {
      for (let i = 0; i < settings.restarts; i++) {
        const at = ((i + 0.5) * settings.durationMs) / settings.restarts;
        await sleep(Math.max(0, started + at - Date.now()));
        const signal = i === 0 ? "SIGKILL" : "SIGTERM";
        log(`restart ${i + 1} (${signal}) at ${Math.round((Date.now() - started) / 1000)} s`);
        await services.stop(signal);
        const down = Date.now();
        if (settings.reloadWhileDown) {
          // What window A sent and the service has not stored must survive the reload.
          await a.page
            .reload({ waitUntil: "domcontentloaded", timeout: 10_000 })
            .then(() => reloadsWhileDown++)
            .catch((error) => log(`window A could not reload: ${String(error).slice(0, 200)}`));
        }
        await sleep(Math.max(0, down + settings.downMs - Date.now()));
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
      const standingStored = stored?.filter((m) => !m.deleted) ?? [];
      const newest = standingStored.length ? String(standingStored[standingStored.length - 1].id) : null;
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
    const byId = new Map(stored.map((m) => [String(m.id), m]));
    for (const w of windows) {
      const rows = await shownRows(w.page).catch(() => []);
      const count = countWindow(w.name, rows, stored);
      counts.push(count);
      if (count.lost + count.stale + count.deletedShown + count.unsent === 0) continue;
      const differing = rows
        .filter((r) => isStale(r, byId.get(r.id)))
        .slice(0, 5)
        .map((r) => `${r.id}: shown "${r.text.trim()}", stored "${visibleText(byId.get(r.id)?.text)}"`);
      log(
        `window ${w.name} ended wrong: ${differing.join("; ")}\nits last lines:\n${w.console.slice(-40).join("\n")}`,
      );
    }
    return {
      settings,
      sent: { ...sent, total: sent.a + sent.b + sent.api },
      stored: stored.length,
      storedTwice: [...storedTexts.values()].filter((n) => n > 1).length,
      neverStored: texts.filter((t) => !storedTexts.has(t) && !deleted.has(t)).length,
      changes,
      reloadsWhileDown,
      windows: counts,
      recoveries,
      settledInMs,
      cutsDone,
      connectionsCut,
      restartsDone,
    };
  } finally {
    await browser?.close().catch(() => {});
    await own.close();
  }
}

export function formatSoakReport(report: SoakReport): string {
  const s = report.settings;
  const lines = [
    `soak: ${Math.round(s.durationMs / 1000)} s of writing, ${report.cutsDone} cuts (${report.connectionsCut} connections), ` +
      `${report.restartsDone} restarts (first killed, ${s.downMs} ms down, ${report.reloadsWhileDown} reloads of window A while down), ` +
      `${Math.round(s.offlineMs / 1000)} s offline`,
    `sent: ${report.sent.total} (window A ${report.sent.a}, window B ${report.sent.b}, API ${report.sent.api}); ` +
      `the API's author also made ${report.changes.edits} edits and ${report.changes.deletions} deletions`,
    `stored: ${report.stored} messages in #general; sent but never stored: ${report.neverStored}; stored twice: ${report.storedTwice}`,
  ];
  for (const w of report.windows) {
    lines.push(
      `window ${w.name}: shown ${w.shown}, lost ${w.lost}, duplicated ${w.duplicated}, stale text ${w.stale}, ` +
        `deleted but shown ${w.deletedShown}, phantom ${w.phantom}, unsent ${w.unsent}`,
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

// The requests of a signed-in start-up, from the access check to the first messages with
// their authors' names: each is made once, and a channel named in the address is loaded
// beside the workspace instead of after it. The sequence is printed for comparison.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import { demoAccounts } from "./support/accounts";
import { launchBrowser } from "./support/browser";
import { type OwnServices, startOwnServices } from "./support/ownServices";
import type { ApiSession } from "./support/session";

interface Recorded {
  name: string;
  started: number;
  finished: number | null;
}

/** Every request to the core and chat services, named "METHOD path", with start and end times. */
function recordRequests(page: Page): Recorded[] {
  const services = [inject("coreUrl"), inject("chatUrl")];
  const recorded: Recorded[] = [];
  const open = new Map<unknown, Recorded>();
  const t0 = Date.now();
  page.on("request", (request) => {
    if (!services.some((base) => request.url().startsWith(base))) return;
    if (request.method() === "OPTIONS") return;
    const url = new URL(request.url());
    const entry = { name: `${request.method()} ${url.pathname}`, started: Date.now() - t0, finished: null };
    recorded.push(entry);
    open.set(request, entry);
  });
  const finish = (request: unknown) => {
    const entry = open.get(request);
    if (entry) entry.finished = Date.now() - t0;
  };
  page.on("requestfinished", finish);
  page.on("requestfailed", finish);
  return recorded;
}

function printSequence(title: string, recorded: Recorded[]): void {
  const lines = recorded.map(
    (r) => `  ${String(r.started).padStart(5)} → ${String(r.finished ?? "…").padStart(5)} ms  ${r.name}`,
  );
  console.info(`${title}\n${lines.join("\n")}`);
}

/** Waits until no request has been open or started for a while, so that late ones are counted too. */
async function quiet(recorded: Recorded[], forMs = 750): Promise<void> {
  let seen = -1;
  for (;;) {
    const busy = recorded.some((r) => r.finished === null);
    if (!busy && recorded.length === seen) return;
    seen = recorded.length;
    await new Promise((next) => setTimeout(next, forMs));
  }
}

const shortId = /[0-9a-f]{8}-[0-9a-f-]{27,}|\b\d+\b/g;
const shape = (name: string) => name.replace(shortId, "{id}");

describe("a signed-in start-up", () => {
  let browser: Browser;
  let own: OwnServices;
  let session: ApiSession;
  let general: string;

  // Services of its own: other journeys add this user to channels of the shared workspace, and
  // each such change rightly loads the channel list again.
  beforeAll(async () => {
    browser = await launchBrowser();
    own = await startOwnServices("startup");
    session = await own.signIn(demoAccounts.oneWorkspace);
    const { channels } = await own.call<{ channels: Array<{ id: string; name: string }> }>(
      "chat",
      session,
      "GET",
      "/channels",
    );
    general = channels.find((c) => c.name === "general")?.id ?? "";
  });
  afterAll(async () => {
    await browser?.close();
    await own?.close();
  });

  it("asks for each thing once and opens the addressed channel beside the workspace loads", async () => {
    const user = await own.window(browser, session);
    const recorded = recordRequests(user.page);
    await user.open(`/?channelId=${general}`);
    const main = user.page.getByRole("main");
    // Any row of the channel: other journeys post to #general meanwhile, and polls and app cards
    // are tall, so the oldest message may already be above the view.
    await main.locator("[data-message-id]").first().waitFor();
    // Then until nothing is asked any more: the authors' names of the rows in view (which
    // rows those are depends on what other journeys posted) come in by then.
    await quiet(recorded);
    printSequence("start-up requests (reload of an open channel):", recorded);

    const names = recorded.map((r) => shape(r.name));
    const counts = new Map<string, number>();
    for (const name of names) counts.set(name, (counts.get(name) ?? 0) + 1);
    const repeated = recorded.map((r) => r.name).filter((name, index, all) => all.indexOf(name) !== index);
    expect(repeated).toEqual([]);
    expect(counts.get("GET /channels")).toBe(1);
    expect(counts.get("GET /channels/{id}/bootstrap")).toBe(1);
    expect(counts.get("GET /channels/{id}/messages/paginated") ?? 0).toBeLessThanOrEqual(1);

    // The channel's first page does not wait for the channel list.
    const list = recorded.find((r) => r.name === "GET /channels");
    const page = recorded.find((r) => r.name.endsWith("/bootstrap"));
    expect(page && list && list.finished !== null && page.started < list.finished).toBe(true);
    await user.context.close();
  });
});

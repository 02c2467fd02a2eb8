// Two people in a private channel: one rings, the other joins, both hear and see each other,
// a mute shows on the other side, the caller ends it for everyone and the channel keeps the call
// chip with its duration; a call nobody answers is missed when its ring runs out; signing out
// during a call leaves it.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { demoAccounts } from "./support/accounts";
import { fakeMediaFlags, launchBrowser, type UserWindow } from "./support/browser";
import { journeyRingMs } from "./support/services";
import { type ApiSession, chatRequest, openSignedIn, signInViaApi, switchViaApi } from "./support/session";

interface PeerStats {
  peerId: string;
  audioBytesReceived: number;
  videoBytesReceived: number;
  bytesSent: number;
}

const callScreen = (page: Page) => page.getByRole("region", { name: "Call", exact: true });
const meeting = (page: Page) => callScreen(page).getByRole("region", { name: "Meeting" });
const card = (page: Page, title: "Video call" | "Audio call") =>
  page.locator("main").getByRole("region", { name: title, exact: true });
const chips = (page: Page) => page.getByRole("log", { name: "Messages" }).locator('[data-part="call-chip"]');

/**
 * Contrast ratios on the setup screen: its title against the screen, the Join button's text
 * against the button, and the button against the screen.
 */
async function setupContrast(page: Page) {
  return page.evaluate(() => {
    const channels = (color: string) => (color.match(/[\d.]+/g) ?? []).map(Number);
    const luminance = (color: string) => {
      const [r, g, b] = channels(color).map((v) => {
        const c = v / 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const ratio = (a: string, b: string) => {
      const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
      return (hi + 0.05) / (lo + 0.05);
    };
    // The first opaque background at or above the element.
    const backdrop = (element: Element | null): string => {
      for (let at = element; at; at = at.parentElement) {
        const color = getComputedStyle(at).backgroundColor;
        const alpha = channels(color)[3];
        if (color !== "transparent" && (alpha === undefined || alpha === 1)) return color;
      }
      return "rgb(255, 255, 255)";
    };
    const title = [...document.querySelectorAll("h2")].find((h) => h.textContent === "Ready to join?");
    const join = document.querySelector('button[aria-label="Join the meeting"]');
    if (!title || !join) return null;
    return {
      title: ratio(getComputedStyle(title).color, backdrop(title)),
      joinText: ratio(getComputedStyle(join).color, backdrop(join)),
      joinButton: ratio(backdrop(join), backdrop(join.parentElement)),
    };
  });
}

async function stats(page: Page): Promise<PeerStats[]> {
  return page.evaluate(async () => {
    const read = (window as { __quorvelMeetingStats?: () => Promise<PeerStats[]> }).__quorvelMeetingStats;
    return read ? await read() : [];
  });
}

/** Whether some peer's audio and video both arrive in this window. */
async function receivesBoth(page: Page): Promise<boolean> {
  return (await stats(page)).some((peer) => peer.audioBytesReceived > 0 && peer.videoBytesReceived > 0);
}

describe("channel calls between two people", () => {
  let browser: Browser;
  let a: UserWindow;
  let b: UserWindow;
  let sessionA: ApiSession;
  let sessionB: ApiSession;
  let channelId: string;
  let channelName: string;

  beforeAll(async () => {
    browser = await launchBrowser(fakeMediaFlags);
    sessionB = await signInViaApi(demoAccounts.oneWorkspace);
    sessionA = await switchViaApi(await signInViaApi(demoAccounts.twoWorkspaces), sessionB.orgId ?? "");
    // A channel of their own: nobody else is rung, and no other journey sees the calls.
    channelName = `calls-${Date.now()}`;
    const { channel } = await chatRequest<{ channel: { id: string } }>(sessionA, "POST", "/channels", {
      name: channelName,
      description: null,
      isPublic: false,
      orgId: sessionA.orgId,
    });
    channelId = String(channel.id);
    await chatRequest(sessionA, "POST", `/channels/${channelId}/invite`, { userId: sessionB.userId });
    [a, b] = await Promise.all([
      openSignedIn(browser, sessionA, `/?channelId=${channelId}`),
      openSignedIn(browser, sessionB, `/?channelId=${channelId}`),
    ]);
    for (const user of [a, b])
      await user.page
        .getByRole("button", { name: "Start video call" })
        .and(user.page.locator(":enabled"))
        .waitFor();
  });
  afterAll(async () => {
    await browser?.close();
  });

  it("rings, carries audio and video both ways, shows a mute, and ends for everyone", async () => {
    await a.page.getByRole("button", { name: "Start video call" }).click();
    await callScreen(a.page).waitFor();

    const ringing = card(b.page, "Video call");
    await ringing.getByText("Ringing. Join when ready.").waitFor();
    expect(await ringing.getByRole("button").allTextContents()).toEqual(["Decline", "Join"]);
    const joinAnswer = b.page.waitForResponse(
      (r) => r.request().method() === "POST" && r.url().endsWith("/join"),
    );
    await ringing.getByRole("button", { name: "Join" }).click();
    const { authToken } = (await (await joinAnswer).json()) as { authToken: string };

    // Video calls pass the setup screen (preview, devices) before the room; it reads in both themes.
    await meeting(a.page).getByRole("button", { name: "Join the meeting" }).waitFor();
    for (const dark of [true, false]) {
      await a.page.evaluate((on) => document.documentElement.classList.toggle("dark", on), dark);
      const contrast = await setupContrast(a.page);
      expect(contrast?.title, `title, dark ${dark}`).toBeGreaterThanOrEqual(4.5);
      expect(contrast?.joinText, `Join, dark ${dark}`).toBeGreaterThanOrEqual(4.5);
      expect(contrast?.joinButton, `Join on the screen, dark ${dark}`).toBeGreaterThanOrEqual(3);
    }
    await a.page.evaluate(() => document.documentElement.classList.add("dark"));
    for (const user of [a, b])
      await meeting(user.page).getByRole("button", { name: "Join the meeting" }).click();
    for (const user of [a, b]) {
      await callScreen(user.page).getByText("Live in this conversation").waitFor();
      await expect.poll(() => receivesBoth(user.page), { timeout: 15_000 }).toBe(true);
    }

    // The participant token stays in memory: not in the log, the storage or the address.
    const kept = await b.page.evaluate(
      () =>
        `${location.href} ${JSON.stringify({ ...localStorage })} ${JSON.stringify({ ...sessionStorage })}`,
    );
    expect(`${kept} ${b.console.join("\n")}`).not.toContain(authToken);

    await meeting(a.page).getByRole("button", { name: "Mute microphone" }).click();
    await meeting(b.page).locator('figure[aria-label="Dana Reyes, muted"]').waitFor();

    await callScreen(a.page).getByRole("button", { name: "End", exact: true }).click();
    for (const user of [a, b]) {
      await callScreen(user.page).waitFor({ state: "detached" });
      await card(user.page, "Video call").waitFor({ state: "detached" });
      const chip = chips(user.page).filter({ hasText: "Video call" }).last();
      // The chip says when the call started and how long it took.
      await expect
        .poll(() => chip.textContent())
        .toMatch(/^Video call · \d{2}:\d{2}( [AP]M)? · (\d+m )?\d+s$/);
    }
    // Leaving stopped the camera and microphone in both windows.
    for (const user of [a, b]) expect(await stats(user.page)).toEqual([]);
  });

  it("turns a call nobody answers into a missed call when its ring runs out", async () => {
    // The person rung is elsewhere: the window has no focus, and the page records what it shows.
    await b.page.evaluate(() => {
      const shown: Array<{ title: string; body?: string }> = [];
      (window as unknown as { __shown: typeof shown }).__shown = shown;
      document.hasFocus = () => false;
      window.Notification = class {
        static readonly permission = "granted";
        static async requestPermission() {
          return "granted";
        }
        constructor(title: string, options?: NotificationOptions) {
          shown.push({ title, body: options?.body });
        }
      } as unknown as typeof Notification;
    });
    await a.page.getByRole("button", { name: "Start audio call" }).click();
    await callScreen(a.page).waitFor();
    await card(b.page, "Audio call").getByText("Ringing. Join when ready.").waitFor();

    const timeout = journeyRingMs + 5000;
    await callScreen(a.page).waitFor({ state: "detached", timeout });
    for (const user of [a, b]) {
      await card(user.page, "Audio call").waitFor({ state: "detached", timeout });
      await expect
        .poll(() => chips(user.page).filter({ hasText: "Audio call" }).last().textContent())
        .toMatch(/^Audio call · \d{2}:\d{2}( [AP]M)? · Ended$/);
    }
    const { messages } = await chatRequest<{ messages: Array<{ text: string }> }>(
      sessionA,
      "GET",
      `/channels/${channelId}/messages/paginated?limit=10`,
    );
    expect(messages.map((m) => m.text)).toContain("<p>Call missed</p>");

    // The person rung hears of it, and finds it in the activity feed.
    await expect
      .poll(() => b.page.evaluate(() => (window as unknown as { __shown: unknown[] }).__shown))
      .toContainEqual({ title: `Missed call from Dana in #${channelName}`, body: "Audio call" });
    await b.open("/?view=activity");
    const missed = b.page.locator("[data-activity-id]", { hasText: "called you" }).first();
    await missed.waitFor();
    expect(await missed.textContent()).toMatch(
      new RegExp(`Dana Reyes.*called you.*#${channelName}.*Missed call`, "s"),
    );
    await b.open(`/?channelId=${channelId}`);
  });

  it("leaves the call for a person who signs out during it, with the token they had", async () => {
    await a.page.getByRole("button", { name: "Start audio call" }).click();
    await card(b.page, "Audio call").getByRole("button", { name: "Join" }).click();
    for (const user of [a, b]) await callScreen(user.page).getByText("Live in this conversation").waitFor();
    const { call } = await chatRequest<{ call: { id: string } }>(
      sessionA,
      "GET",
      `/channels/${channelId}/calls/active`,
    );

    await b.page.getByRole("button", { name: /^Account menu/ }).click();
    await b.page.getByRole("menuitem", { name: "Logout" }).click();
    await b.page.waitForURL(/\/login/);
    const after = await chatRequest<{
      call: { status: string; participants: Array<{ userId: string; status: string }> };
    }>(sessionA, "GET", `/calls/${call.id}`);
    expect(after.call.status).toBe("live");
    expect(after.call.participants.find((p) => p.userId === sessionB.userId)?.status).toBe("left");

    await callScreen(a.page).getByRole("button", { name: "End", exact: true }).click();
    await callScreen(a.page).waitFor({ state: "detached" });
  });
});

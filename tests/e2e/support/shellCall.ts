// A video call between a person in the real shell (native media on GStreamer's test sources) and
// a person in Chromium (fake camera and microphone), both in the room and live: what the shell's
// call journey and the call benchmark start from.
import type { Browser, Locator, Page } from "playwright-core";
import { demoAccounts } from "./accounts";
import { fakeMediaFlags, launchBrowser } from "./browser";
import { chatRequest, openSignedIn, signInViaApi, switchViaApi } from "./session";
import { journeyShellBinary, ShellSession, storeSession } from "./shell";

export const CALL = "//section[@aria-label='Call']";

export interface ShellCall {
  shell: ShellSession;
  browser: Browser;
  /** Chromium's window, which started the call. */
  page: Page;
  callScreen: Locator;
  channelId: string;
}

export async function startShellVideoCall(options: {
  home: string;
  /** Chromium's flags; default: its fake camera and microphone. */
  browserFlags?: string[];
  headless?: boolean;
}): Promise<ShellCall> {
  const inShell = await signInViaApi(demoAccounts.oneWorkspace);
  const inBrowser = await switchViaApi(await signInViaApi(demoAccounts.twoWorkspaces), inShell.orgId ?? "");
  const { channel } = await chatRequest<{ channel: { id: string } }>(inBrowser, "POST", "/channels", {
    name: `shell-call-${Date.now()}`,
    description: null,
    isPublic: false,
    orgId: inBrowser.orgId,
  });
  const channelId = String(channel.id);
  await chatRequest(inBrowser, "POST", `/channels/${channelId}/invite`, { userId: inShell.userId });

  const shell = await ShellSession.launch({
    home: options.home,
    binary: journeyShellBinary,
    env: { QUORVEL_TEST_MEDIA: "1" },
  });
  const browser = await launchBrowser(options.browserFlags ?? fakeMediaFlags, { headless: options.headless });
  try {
    await shell.waitForLoad();
    await storeSession(shell, inShell);
    await shell.navigate(`quorvel://localhost/?channelId=${channelId}`);
    const { page } = await openSignedIn(browser, inBrowser, `/?channelId=${channelId}`);
    const start = page.getByRole("button", { name: "Start video call" }).and(page.locator(":enabled"));
    await start.waitFor();
    await start.click();
    const callScreen = page.getByRole("region", { name: "Call", exact: true });
    await callScreen.getByRole("button", { name: "Join the meeting" }).click();

    // The shell's person joins from the ringing card and its setup screen.
    const cardJoin = "//main//section[@aria-label='Video call']//button[normalize-space()='Join']";
    await shell.waitForElement(cardJoin, 20_000);
    await shell.click(cardJoin);
    const setupJoin = `${CALL}//button[@aria-label='Join the meeting']`;
    await shell.waitForElement(setupJoin, 15_000);
    await shell.click(setupJoin);

    await callScreen.getByText("Live in this conversation").waitFor({ timeout: 20_000 });
    await shell.waitForElement(`${CALL}//*[normalize-space()='Live in this conversation']`, 20_000);
    return { shell, browser, page, callScreen, channelId };
  } catch (error) {
    await browser.close();
    await shell.quit();
    throw error;
  }
}

// Files between two people: A attaches a picture and a PDF, B views the picture,
// downloads the PDF and finds both in the workspace's files browser. A file over the
// size limit is refused on its tile and holds back nothing else, and an upload over
// the limit that a page sends anyway gets the service's answer, not a network error.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Request } from "playwright-core";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import { demoAccounts } from "./support/accounts";
import type { UserWindow } from "./support/browser";
import { launchBrowser } from "./support/browser";
import { type ApiSession, chatRequest, openSignedIn, signInViaApi, switchViaApi } from "./support/session";

// A 2 × 2 PNG, small enough to write out here.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==",
  "base64",
);
const PDF = Buffer.from("%PDF-1.4\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n");

// The private channel of the two: other journeys read #general from its first message on.
async function designChannel(session: ApiSession): Promise<string> {
  const { channels } = await chatRequest<{ channels: Array<{ id: string; name: string }> }>(
    session,
    "GET",
    "/channels",
  );
  const found = channels.find((c) => c.name === "design");
  if (!found) throw new Error("no channel design");
  return found.id;
}

describe("attachments, live for two people", () => {
  let browser: Browser;
  let a: UserWindow;
  let b: UserWindow;
  let sessionA: ApiSession;
  let sessionB: ApiSession;
  let design: string;
  const stamp = Date.now();
  const png = `mock-${stamp}.png`;
  const pdf = `notes-${stamp}.pdf`;

  beforeAll(async () => {
    browser = await launchBrowser();
    sessionB = await signInViaApi(demoAccounts.oneWorkspace);
    sessionA = await switchViaApi(await signInViaApi(demoAccounts.twoWorkspaces), sessionB.orgId ?? "");
    design = await designChannel(sessionB);
    a = await openSignedIn(browser, sessionA, `/?channelId=${design}`);
    b = await openSignedIn(browser, sessionB, `/?channelId=${design}`);
    for (const user of [a, b]) await user.page.getByRole("textbox", { name: "Message #design" }).waitFor();
  });
  afterAll(async () => {
    await browser?.close();
  });

  it("sends a picture and a PDF that the other person views and downloads", async () => {
    await a.page.getByTestId("attach-input").setInputFiles([
      { name: png, mimeType: "image/png", buffer: PNG },
      { name: pdf, mimeType: "application/pdf", buffer: PDF },
    ]);
    await expect.poll(() => a.page.getByRole("button", { name: "Remove file" }).count()).toBe(2);
    await a.page.getByRole("textbox", { name: "Message #design" }).click();
    await a.page.keyboard.type(`files ${stamp}`);
    await a.page.getByRole("button", { name: "Send" }).click();
    await expect.poll(() => a.page.getByRole("button", { name: "Remove file" }).count()).toBe(0);

    const tile = b.page.getByRole("button", { name: `Open image ${png}` });
    await tile.waitFor();
    await tile.click();
    const viewer = b.page.getByRole("dialog", { name: png });
    await viewer.waitFor();
    expect(await viewer.locator("img").getAttribute("src")).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/files\//);
    await b.page.keyboard.press("Escape");
    await viewer.waitFor({ state: "detached" });

    const card = b.page.locator("main [data-message-id]").filter({ hasText: pdf }).last();
    const [download] = await Promise.all([
      b.page.waitForEvent("download"),
      card.getByRole("link", { name: "Download file" }).click(),
    ]);
    expect(download.suggestedFilename()).toBe(pdf);
    const path = await download.path();
    expect(readFileSync(path).toString()).toBe(PDF.toString());
  });

  it("lists both in the files browser and filters them by kind and channel", async () => {
    const sidebar = b.page.getByRole("navigation", { name: "Workspace" });
    await sidebar.getByRole("button", { name: "Files" }).click();
    const files = b.page.getByRole("region", { name: "Files" });
    await files.getByRole("searchbox", { name: "Search files by name..." }).fill(String(stamp));
    const tiles = files.getByTestId("file-tile");
    const names = async () =>
      (await tiles.allTextContents())
        .map((text) => (text.includes(png) ? png : text.includes(pdf) ? pdf : text))
        .sort();
    await expect.poll(names).toEqual([png, pdf].sort());
    await files.getByRole("combobox", { name: "File kind" }).selectOption("images");
    await expect.poll(names).toEqual([png]);
    await files.getByRole("combobox", { name: "Channel" }).selectOption({ label: "#general" });
    await files.getByText("No files found").waitFor();
    await files.getByRole("combobox", { name: "Channel" }).selectOption({ label: "#design" });
    await expect.poll(names).toEqual([png]);
    await tiles.first().click();
    await b.page.getByRole("textbox", { name: "Message #design" }).waitFor();
  });

  it("refuses a 30 MiB file on its tile at once and sends the text and the other file", async () => {
    const dir = mkdtempSync(join(tmpdir(), "quorvel-upload-"));
    const huge = join(dir, `huge-${stamp}.bin`);
    writeFileSync(huge, Buffer.alloc(30 * 1024 * 1024));
    const notes = `small-${stamp}.txt`;
    writeFileSync(join(dir, notes), "the small one");
    const uploads: string[] = [];
    const onRequest = (request: Request) => {
      if (request.method() === "POST" && new URL(request.url()).pathname === "/upload")
        uploads.push(request.postDataJSON()?.fileName ?? "");
    };
    a.page.on("request", onRequest);
    try {
      await a.page.getByTestId("attach-input").setInputFiles([huge, join(dir, notes)]);
      const tiles = a.page.getByRole("list", { name: "Queued files" }).getByRole("listitem");
      const hugeTile = tiles.filter({ hasText: `huge-${stamp}.bin` });
      await hugeTile.getByText("File is too large: the limit is 25 MiB").waitFor();
      await a.page.getByRole("textbox", { name: "Message #design" }).click();
      await a.page.keyboard.type(`with the small file ${stamp}`);
      await a.page.getByRole("button", { name: "Send" }).click();

      const sent = b.page
        .locator("main [data-message-id]")
        .filter({ hasText: `with the small file ${stamp}` });
      await sent.getByText(notes).waitFor();
      expect(uploads).toEqual([notes]);
      // The refused file waits on its tile, alone, until it is removed.
      await expect.poll(() => tiles.count()).toBe(1);
      await hugeTile.getByRole("button", { name: "Remove file" }).click();
      await expect.poll(() => tiles.count()).toBe(0);
      expect(uploads).toEqual([notes]);
    } finally {
      a.page.off("request", onRequest);
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it("answers an upload over the limit sent from the page with its 413 and text", async () => {
    // 30 MiB as Base64: Chromium sends the whole body before it reads the answer.
    const answer = await a.page.evaluate(
      async ({ url, token, channelId }) => {
        const fileData = "A".repeat(40 * 1024 * 1024);
        const body = JSON.stringify({
          targetType: "channel",
          targetId: channelId,
          fileName: "big.bin",
          fileData,
        });
        const response = await fetch(url, {
          method: "POST",
          headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
          body,
        });
        return { status: response.status, body: (await response.json()) as { error?: string } };
      },
      { url: `${inject("coreUrl")}/upload`, token: sessionA.token, channelId: design },
    );
    expect(answer).toEqual({ status: 413, body: { error: "File is too large: the limit is 25 MiB" } });
  });
});

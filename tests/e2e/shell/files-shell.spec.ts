// An uploaded file never runs in the shell's window: an SVG with a script, uploaded
// through the core service, is handed to the desktop's browser when the window is sent
// to its address, by a link or by a script, and the client stays where it was.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import { demoAccounts } from "../support/accounts";
import { channelNamed, signInViaApi } from "../support/session";
import { journeyShellBinary, makeHome, ShellSession, waitFor } from "../support/shell";

const rigDir = process.env.QUORVEL_RIG_DIR;

function openedUrls(): string[] {
  const path = join(rigDir ?? "", "opened-urls.txt");
  return existsSync(path) ? readFileSync(path, "utf8").split("\n") : [];
}

describe.runIf(rigDir && existsSync(journeyShellBinary))("uploaded files in the shell", () => {
  const home = makeHome();
  let shell: ShellSession;
  let fileUrl = "";

  beforeAll(async () => {
    const session = await signInViaApi(demoAccounts.oneWorkspace);
    const svg = '<svg xmlns="http://www.w3.org/2000/svg"><script>top.__ran = true</script></svg>';
    const response = await fetch(`${inject("coreUrl")}/upload`, {
      method: "POST",
      headers: { "content-type": "application/json", authorization: `Bearer ${session.token}` },
      body: JSON.stringify({
        targetType: "channel",
        targetId: await channelNamed(session, "general"),
        fileName: `drawing-${Date.now()}.svg`,
        contentType: "image/svg+xml",
        fileData: Buffer.from(svg).toString("base64"),
      }),
    });
    expect(response.status).toBe(201);
    fileUrl = ((await response.json()) as { file: { url: string } }).file.url;
    shell = await ShellSession.launch({ home: home.dir, binary: journeyShellBinary });
  });
  afterAll(async () => {
    await shell?.quit();
    home.remove();
  });

  it("hands a file's address to the desktop's browser and keeps the client in the window", async () => {
    const before = await shell.execute<string>("return location.href");
    await shell.execute(
      `const link = document.createElement("a");
       link.id = "file-link"; link.href = arguments[0]; link.textContent = "file";
       link.style.cssText = "position:fixed;top:0;left:0;z-index:2147483647;font-size:24px;background:#fff";
       document.body.appendChild(link);`,
      fileUrl,
    );
    await shell.click("#file-link");
    await waitFor(() => openedUrls().includes(fileUrl), 5_000);
    expect(await shell.execute("return location.href")).toBe(before);

    const handed = openedUrls().filter((url) => url === fileUrl).length;
    await shell.execute("location.assign(arguments[0])", fileUrl);
    await waitFor(() => openedUrls().filter((url) => url === fileUrl).length > handed, 5_000);
    expect(await shell.execute("return location.href")).toBe(before);
    expect(await shell.execute("return window.__ran === true")).toBe(false);
  });
});

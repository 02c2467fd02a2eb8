// The shell as a desktop application: one instance per profile, quorvel:// links handed to the
// running window through the desktop entry, and the unread count in the window title and on
// the launcher (the com.canonical.Unity.LauncherEntry signal on the session bus).
import { type ChildProcess, spawn, spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readFileSync, symlinkSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import { demoAccounts } from "../support/accounts";
import { buildDir } from "../support/paths";
import { type ApiSession, channelNamed, postMessage, signInViaApi, switchViaApi } from "../support/session";
import {
  journeyShellBinary,
  makeHome,
  processesOf,
  ShellSession,
  shellDirs,
  shellEnv,
  storeSession,
  waitFor,
} from "../support/shell";

const rigDir = process.env.QUORVEL_RIG_DIR;
const desktopEntry = join(buildDir, "shell", "desktop", "app.quorvel.desktop.desktop");

/** Shell processes running with this HOME (the binary is the same for every journey). */
const shellProcesses = (home: string) => processesOf(journeyShellBinary, home);

async function ownerSession(): Promise<ApiSession> {
  const session = await signInViaApi(demoAccounts.twoWorkspaces);
  const response = await fetch(`${inject("coreUrl")}/user/orgs`, {
    headers: { authorization: `Bearer ${session.token}` },
  });
  const { orgs } = (await response.json()) as { orgs: { id: string; role: string }[] };
  const owned = orgs.find((org) => org.role === "owner");
  if (!owned) throw new Error("the demo owner owns no workspace");
  return switchViaApi(session, owned.id);
}

/** An invitation for an address nobody signed in with; its link as the mail carries it. */
async function invitationToken(owner: ApiSession, email: string): Promise<string> {
  const sent = await fetch(`${inject("coreUrl")}/invitations/send`, {
    method: "POST",
    headers: { "content-type": "application/json", authorization: `Bearer ${owner.token}` },
    body: JSON.stringify({ orgId: owner.orgId, emails: [email] }),
  });
  if (!sent.ok) throw new Error(`invitation answered ${sent.status}`);
  const outbox = await fetch(`${inject("coreUrl")}/dev/outbox?to=${encodeURIComponent(email)}`);
  const { messages } = (await outbox.json()) as {
    messages: { kind: string; data?: { inviteToken?: string } }[];
  };
  const token = messages.find((m) => m.kind === "invitation")?.data?.inviteToken;
  if (!token) throw new Error(`no invitation was mailed to ${email}`);
  return token;
}

/**
 * The desktop as a user's session has it: the shell installed as `quorvel` on PATH with its
 * desktop entry, which the desktop picks for quorvel:// addresses.
 */
function desktopWithTheApp(home: string): NodeJS.ProcessEnv {
  const bin = join(home, "desktop", "bin");
  const applications = join(home, "desktop", "share", "applications");
  mkdirSync(bin, { recursive: true });
  mkdirSync(applications, { recursive: true });
  symlinkSync(journeyShellBinary, join(bin, "quorvel"));
  copyFileSync(desktopEntry, join(applications, "app.quorvel.desktop.desktop"));
  // What installing the package does: the desktop's index of which entry handles which scheme.
  const indexed = spawnSync("update-desktop-database", [applications], { encoding: "utf8" });
  if (indexed.status !== 0) throw new Error(`update-desktop-database: ${indexed.stderr}`);
  const env = shellEnv(home, {
    PATH: `${bin}:${process.env.PATH ?? ""}`,
    XDG_DATA_DIRS: `${join(home, "desktop", "share")}:${process.env.XDG_DATA_DIRS ?? "/usr/share"}`,
  });
  delete env.QUORVEL_AUTOMATION;
  return env;
}

/** Update signals of the launcher entry, with the bus name of each sender. */
function watchLauncher(): { lines: string[]; stop(): void } {
  const lines: string[] = [];
  const monitor: ChildProcess = spawn(
    "dbus-monitor",
    ["--session", "type='signal',interface='com.canonical.Unity.LauncherEntry',member='Update'"],
    { stdio: ["ignore", "pipe", "ignore"] },
  );
  let partial = "";
  monitor.stdout?.on("data", (chunk: Buffer) => {
    const text = partial + chunk.toString("utf8");
    const parts = text.split("\n");
    partial = parts.pop() ?? "";
    lines.push(...parts);
  });
  return { lines, stop: () => monitor.kill("SIGTERM") };
}

/** The signals one process sent, each as the text dbus-monitor printed for it. */
function signalsFrom(lines: string[], pid: number): string[] {
  const signals: string[] = [];
  let current: string[] | null = null;
  for (const line of lines) {
    if (line.startsWith("signal ")) {
      const sender = /sender=(\S+)/.exec(line)?.[1] ?? "";
      const owner = spawnSync("gdbus", [
        "call",
        "--session",
        "--dest",
        "org.freedesktop.DBus",
        "--object-path",
        "/org/freedesktop/DBus",
        "--method",
        "org.freedesktop.DBus.GetConnectionUnixProcessID",
        sender,
      ]).stdout?.toString();
      current = owner?.includes(`(uint32 ${pid},)`) ? [] : null;
      if (current) signals.push("");
    }
    if (current) signals[signals.length - 1] += `${line.trim()} `;
  }
  return signals;
}

describe.runIf(rigDir && existsSync(journeyShellBinary) && existsSync(desktopEntry))(
  "the shell on the desktop",
  () => {
    const home = makeHome();
    let shell: ShellSession;
    let session: ApiSession;
    let launcher: ReturnType<typeof watchLauncher>;

    beforeAll(async () => {
      launcher = watchLauncher();
      const me = await signInViaApi(demoAccounts.oneWorkspace);
      session = await switchViaApi(me, me.orgId ?? "");
      shell = await ShellSession.launch({ home: home.dir, binary: journeyShellBinary });
      await storeSession(shell, session);
      await shell.navigate("quorvel://localhost/");
      await waitFor(
        async () => (await shell.execute<string>("return location.search")).includes("channelId="),
        20_000,
      );
    });
    afterAll(async () => {
      launcher?.stop();
      await shell?.quit();
      home.remove();
    });

    it("carries the unread count in the window title and on the launcher", async () => {
      const title = async () => (await shell.invoke("plugin:window|title")) as { ok: boolean; value: string };
      const countIn = (text: string) => Number(/^\((\d+)\) Quorvel$/.exec(text)?.[1] ?? 0);
      await waitFor(
        async () => (await shell.execute<string>("return document.title")) === (await title()).value,
        5_000,
      );
      const before = countIn((await title()).value);

      // Someone else writes in a channel the window does not show.
      const open = new URLSearchParams(await shell.execute<string>("return location.search")).get(
        "channelId",
      );
      const other = await switchViaApi(await signInViaApi(demoAccounts.twoWorkspaces), session.orgId ?? "");
      let target = await channelNamed(other, "random");
      if (target === open) target = await channelNamed(other, "general");
      await postMessage(other, target, `<p>Unread in the launcher ${Date.now()}</p>`);

      const expected = `(${before + 1}) Quorvel`;
      await waitFor(async () => (await title()).value === expected, 15_000);
      expect(await shell.execute("return document.title")).toBe(expected);

      const [pid] = shellProcesses(home.dir);
      await waitFor(
        () =>
          signalsFrom(launcher.lines, pid).some(
            (s) =>
              s.includes('"application://app.quorvel.desktop.desktop"') &&
              s.includes(`int64 ${before + 1}`) &&
              /"count-visible"\s+variant\s+boolean true/.test(s),
          ),
        10_000,
        200,
      );
    });

    it("hands a quorvel:// link opened on the desktop to the running window and leaves one process", async () => {
      const owner = await ownerSession();
      const invited = `someone-else-${Date.now()}@desktop.test`;
      const token = await invitationToken(owner, invited);
      const link = `quorvel://localhost/?inviteToken=${token}&flow=acceptInvite`;
      const env = desktopWithTheApp(home.dir);
      expect(shellProcesses(home.dir)).toHaveLength(1);

      // The desktop finds the app for the scheme through its entry and starts `quorvel %u`.
      const handler = spawnSync("gio", ["mime", "x-scheme-handler/quorvel"], { env, encoding: "utf8" });
      expect(handler.stdout).toContain(
        "Default application for “x-scheme-handler/quorvel”: app.quorvel.desktop.desktop",
      );
      const opened = spawnSync("gio", ["open", link], { env, encoding: "utf8", timeout: 20_000 });
      expect(opened.status, opened.stderr).toBe(0);

      // The running window runs the invitation flow as from its address bar: the invitation is
      // for another address, so it offers to sign out, and the token leaves the address.
      await shell.waitForElement("//*[normalize-space()='Wrong Account for Invitation']", 20_000);
      expect(await shell.execute<string>("return document.body.innerText")).toContain(
        `This invitation was sent to ${invited}.`,
      );
      await waitFor(
        async () => !(await shell.execute<string>("return location.search")).includes("inviteToken"),
        5_000,
      );
      await waitFor(() => shellProcesses(home.dir).length === 1, 10_000, 200);
      await shell.click("//button[normalize-space()='Dismiss']");
    });

    it("refuses any other address a later start names, and the window stays where it was", async () => {
      const before = await shell.execute<string>("return location.href");
      const refused = ["https://evil.test/phish", "file:///etc/passwd", "quorvel://evil.test/?inviteToken=x"];
      const run = spawnSync(journeyShellBinary, refused, {
        env: shellEnv(home.dir),
        encoding: "utf8",
        timeout: 20_000,
      });
      expect(run.status).toBe(0);
      const log = join(shellDirs(home.dir).logs, "Quorvel.log");
      await waitFor(
        () => existsSync(log) && readFileSync(log, "utf8").includes("refused to open quorvel://evil.test/"),
        5_000,
      );
      const lines = readFileSync(log, "utf8");
      for (const address of ["https://evil.test/phish", "file:///etc/passwd", "quorvel://evil.test/"])
        expect(lines).toContain(`refused to open ${address}: `);
      // The query of a refused address may carry a secret too: it stays out of the log.
      expect(lines).not.toContain("inviteToken=x");
      expect(await shell.execute("return location.href")).toBe(before);
      expect(shellProcesses(home.dir)).toHaveLength(1);
    });
  },
);

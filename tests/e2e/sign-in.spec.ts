import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import { demoAccounts, latestResetCode, submitSignIn } from "./support/accounts";
import { launchBrowser, newUserWindow, pathOf } from "./support/browser";

let browser: Browser;
const password = inject("demoPassword");

beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

describe("signing in", () => {
  it("with one workspace lands on the workspace", async () => {
    const user = await newUserWindow(browser);
    await user.open("/");
    await user.page.waitForURL("**/login");
    await submitSignIn(user.page, demoAccounts.oneWorkspace, password);
    await user.page.getByRole("navigation", { name: "Workspace" }).waitFor();
    expect(pathOf(user.page)).toBe("/");
    const stored = await user.page.evaluate(() => ({ ...localStorage }));
    expect(stored.token).toBeTruthy();
    expect(stored.orgId).toBeTruthy();
    expect(JSON.stringify(stored)).not.toContain(password);
    await user.context.close();
  });

  it("with two workspaces passes workspace selection", async () => {
    const user = await newUserWindow(browser);
    await user.open("/login");
    await submitSignIn(user.page, demoAccounts.twoWorkspaces, password);
    await user.page.waitForURL("**/select-workspace");
    await user.page.getByRole("heading", { name: "Select a workspace" }).waitFor();
    const rows = user.page.getByRole("listitem");
    await rows.first().waitFor();
    expect(await rows.count()).toBe(2);
    await rows.nth(1).getByRole("button").click();
    await user.page.getByRole("navigation", { name: "Workspace" }).waitFor();
    expect(pathOf(user.page)).toBe("/");
    const orgId = await user.page.evaluate(() => localStorage.getItem("orgId"));
    expect(orgId).toBeTruthy();

    // The session survives a reload and opens past the guard.
    await user.page.reload();
    await user.page.getByRole("navigation", { name: "Workspace" }).waitFor();
    expect(pathOf(user.page)).toBe("/");
    await user.context.close();
  });

  it("with a wrong password shows the reset hint", async () => {
    const user = await newUserWindow(browser);
    await user.open("/login");
    await submitSignIn(user.page, demoAccounts.oneWorkspace, `${password}-wrong`);
    const alert = user.page.getByRole("alert");
    await alert.getByText("Invalid credentials", { exact: true }).waitFor();
    await alert.getByText("Check the password, then reset it if you are not sure.").waitFor();
    await alert.getByRole("button", { name: "Reset password" }).click();
    await user.page.waitForURL("**/forgot-password?**");
    expect(new URL(user.page.url()).searchParams.get("email")).toBe(demoAccounts.oneWorkspace);
    await user.context.close();
  });

  it("signs out back to the sign-in screen", async () => {
    const user = await newUserWindow(browser);
    await user.open("/login");
    await submitSignIn(user.page, demoAccounts.oneWorkspace, password);
    await user.page.getByRole("navigation", { name: "Workspace" }).waitFor();
    await user.page.getByRole("button", { name: "Account menu" }).click();
    await user.page.getByRole("menuitem", { name: "Logout" }).click();
    await user.page.waitForURL("**/login");
    expect(await user.page.evaluate(() => localStorage.getItem("token"))).toBeNull();
    await user.open("/");
    await user.page.waitForURL("**/login");
    await user.context.close();
  });
});

describe("password recovery", () => {
  it("resets the password with the mailed code and signs in with the new one", async () => {
    const email = demoAccounts.recovery;
    const newPassword = "a-new-passphrase-42";
    const user = await newUserWindow(browser);
    await user.open("/login");
    await user.page.getByRole("button", { name: "Forgot password?" }).click();
    await user.page.getByRole("heading", { name: "Forgot password?" }).waitFor();
    await user.page.getByLabel("Email address").fill(email.toUpperCase());
    await user.page.getByRole("button", { name: "Send reset code" }).click();
    await user.page.getByText(`Enter the 6-digit code sent to ${email}`).waitFor();
    await user.page.getByRole("button", { name: "Resend in 60s" }).waitFor();

    const code = await latestResetCode(email);
    await user.page.getByLabel("Digit 1").click();
    await user.page.keyboard.insertText(code);
    await user.page.getByRole("button", { name: "Verify code" }).click();
    await user.page.getByRole("heading", { name: "Create new password" }).waitFor();
    await user.page.getByLabel("New password").fill(newPassword);
    await user.page.getByLabel("Confirm password").fill(newPassword);
    await user.page.getByRole("button", { name: "Reset password" }).click();
    await user.page.getByRole("heading", { name: "Password reset!" }).waitFor();

    await user.page.getByRole("button", { name: "Sign in" }).click();
    await user.page.waitForURL("**/login?**");
    expect(await user.page.getByLabel("Email address").inputValue()).toBe(email);
    await submitSignIn(user.page, email, password);
    await user.page.getByRole("alert").getByText("Invalid credentials", { exact: true }).waitFor();
    await user.page.getByLabel("Password", { exact: true }).fill(newPassword);
    await user.page.getByRole("button", { name: "Sign in", exact: true }).click();
    await user.page.getByRole("navigation", { name: "Workspace" }).waitFor();
    expect(pathOf(user.page)).toBe("/");
    await user.context.close();
  });
});

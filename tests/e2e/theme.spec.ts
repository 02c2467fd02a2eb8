import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, newUserWindow } from "./support/browser";

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const tokens = [
  "--primary",
  "--primary-foreground",
  "--background",
  "--orange-200",
  "--white",
  "--highlight-soft",
];

describe("theme", () => {
  it("starts with the desktop's dark scheme, follows it until a pick, and loads the Geist fonts", async () => {
    const user = await newUserWindow(browser);
    await user.page.emulateMedia({ colorScheme: "dark" });
    const read = () =>
      user.page.evaluate((names) => {
        const style = getComputedStyle(document.documentElement);
        return {
          dark: document.documentElement.classList.contains("dark"),
          values: Object.fromEntries(names.map((name) => [name, style.getPropertyValue(name).trim()])),
          body: getComputedStyle(document.body).backgroundColor,
        };
      }, tokens);

    await user.open("/login");
    await user.page.getByRole("heading", { name: "Welcome back" }).waitFor();
    const dark = await read();
    expect(dark.dark).toBe(true);
    expect(dark.values).toMatchObject({
      "--primary": "#f4f4f4",
      "--primary-foreground": "#0a0a0a",
      "--background": "#0a0a0a",
      "--orange-200": "#fdc7a6",
      "--white": "#fff",
      "--highlight-soft": "#3a2415",
    });
    expect(dark.body).toBe("rgb(10, 10, 10)");
    const fontsReady = await user.page.evaluate(async () => {
      await document.fonts.ready;
      return (
        document.fonts.check('16px "Geist Variable"') &&
        [...document.fonts].some((f) => f.status === "loaded")
      );
    });
    expect(fontsReady).toBe(true);

    // The desktop turns light while the screen is open: the page follows.
    await user.page.emulateMedia({ colorScheme: "light" });
    await user.page.waitForFunction(() => !document.documentElement.classList.contains("dark"));
    const light = await read();
    expect(light.dark).toBe(false);
    expect(light.values).toMatchObject({
      "--primary": "#040404",
      "--primary-foreground": "#fff",
      "--background": "#f5f5f5",
      "--highlight-soft": "#fde9dd",
    });

    // A theme the user picked wins over the desktop, after a reload too.
    await user.page.evaluate(() => localStorage.setItem("theme", "light"));
    await user.page.emulateMedia({ colorScheme: "dark" });
    await user.page.reload();
    await user.page.getByRole("heading", { name: "Welcome back" }).waitFor();
    expect((await read()).dark).toBe(false);
    await user.context.close();
  });

  it("shows the switch splash left behind by an earlier run and removes it shortly after start", async () => {
    const user = await newUserWindow(browser);
    await user.context.addInitScript(() => {
      // A switch that never finished, as a crash would leave it; then what the splash
      // showed once the page had parsed, before the client's timers ran.
      const state = { orgName: "Acme", bgColor: "#222", isDark: true };
      localStorage.setItem("orgSwitching", JSON.stringify(state));
      document.addEventListener("DOMContentLoaded", () => {
        const element = document.getElementById("org-switch-splash");
        sessionStorage.setItem("splashAtStart", `${element?.style.display}|${element?.textContent}`);
      });
    });
    await user.open("/login");
    await user.page.locator("#org-switch-splash").waitFor({ state: "hidden" });
    const seen = await user.page.evaluate(() => sessionStorage.getItem("splashAtStart"));
    expect(seen).toBe("flex|Switching to Acme...");
    expect(await user.page.evaluate(() => localStorage.getItem("orgSwitching"))).toBeNull();
    await user.context.close();
  });
});

import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { readOrgSwitching, scheduleStartSplashEnd, showOrgSwitchSplash } from "./splash";

const entryPage = readFileSync(resolve(import.meta.dirname, "../../assets/index.html"), "utf8");
const splashScript = readFileSync(
  resolve(import.meta.dirname, "../../assets/public/org-switch-splash.js"),
  "utf8",
);

it("the entry page runs the splash script before the client and holds no inline script", () => {
  // The page policy refuses inline scripts, so every script element names its file.
  expect(entryPage).not.toMatch(/<script(?![^>]*\bsrc=)[^>]*>/);
  const splash = entryPage.indexOf('<script src="/org-switch-splash.js"></script>');
  expect(splash).toBeGreaterThan(entryPage.indexOf('id="org-switch-splash"'));
  expect(splash).toBeLessThan(entryPage.indexOf('type="module"'));
});

function splashElement(): HTMLElement {
  return document.getElementById("org-switch-splash") as HTMLElement;
}

const painters: Array<[string, () => void]> = [
  ["the entry page's splash script", () => new Function(splashScript)()],
  [
    "the running page",
    () => {
      const state = readOrgSwitching();
      if (state) showOrgSwitchSplash(state);
    },
  ],
];

describe.each(painters)("org-switch splash painted by %s", (_name, paint) => {
  beforeEach(() => {
    document.body.innerHTML = '<div id="org-switch-splash"></div>';
  });

  it.each([
    [
      { orgName: "Acme", bgColor: "#123456", isDark: true },
      "Switching to Acme...",
      "rgba(255, 255, 255, 0.8)",
      "#123456",
    ],
    [
      { orgName: null, bgColor: "#fff", isDark: false },
      "Switching workspace...",
      "rgba(0, 0, 0, 0.7)",
      "#fff",
    ],
    [{ orgName: "" }, "Switching workspace...", "rgba(255, 255, 255, 0.8)", "#09090b"],
  ])("shows %j", (state, text, color, background) => {
    localStorage.setItem("orgSwitching", JSON.stringify(state));
    paint();
    const element = splashElement();
    expect(element.textContent).toBe(text);
    expect(element.style.display).toBe("flex");
    expect(element.style.background).toContain(background);
    const label = element.firstElementChild as HTMLElement;
    expect(label.style.color.replace(/\s/g, "")).toBe(color.replace(/\s/g, ""));
    expect(label.style.fontSize).toBe("16px");
    expect(label.style.fontWeight).toBe("500");
    expect(label.style.animation).toContain("org-switch-pulse");
  });

  it.each([
    ["absent", null],
    ["damaged", "{nope"],
    ["not an object", "42"],
  ])("stays hidden when the entry is %s", (_case, raw) => {
    if (raw !== null) localStorage.setItem("orgSwitching", raw);
    paint();
    expect(splashElement().style.display).toBe("");
    expect(splashElement().textContent).toBe("");
  });
});

describe("start of the client", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    document.body.innerHTML = '<div id="org-switch-splash"></div>';
  });
  afterEach(() => vi.useRealTimers());

  it("ends a switch left behind about 400 ms after start", () => {
    localStorage.setItem("orgSwitching", JSON.stringify({ orgName: "Acme", bgColor: "#000", isDark: true }));
    new Function(splashScript)();
    scheduleStartSplashEnd(performance.now());
    vi.advanceTimersByTime(99);
    expect(localStorage.getItem("orgSwitching")).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(localStorage.getItem("orgSwitching")).toBeNull();
    vi.advanceTimersByTime(299);
    expect(splashElement().style.display).toBe("flex");
    vi.advanceTimersByTime(1);
    expect(splashElement().style.display).toBe("none");
  });

  it("leaves a splash alone when no switch was pending at start", () => {
    scheduleStartSplashEnd(performance.now());
    vi.advanceTimersByTime(100);
    // A switch that begins after start shows its own splash and ends it itself.
    showOrgSwitchSplash({ orgName: "Acme", bgColor: "#000", isDark: true });
    vi.advanceTimersByTime(1000);
    expect(splashElement().style.display).toBe("flex");
  });
});

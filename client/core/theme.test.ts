import { describe, expect, it } from "vitest";
import { applyStartTheme, initialWorkspaceTheme, setWorkspaceTheme } from "./theme";

describe("theme class", () => {
  it.each([
    [null, true, "light"],
    ["dark", true, "dark"],
    ["light", false, "light"],
    ["sepia", false, "light"],
  ])("stored %s: dark at start %s, workspace starts %s", (stored, darkAtStart, workspace) => {
    if (stored !== null) localStorage.setItem("theme", stored);
    applyStartTheme();
    expect(document.documentElement.classList.contains("dark")).toBe(darkAtStart);
    expect(initialWorkspaceTheme()).toBe(workspace);
  });

  it("applies and remembers the workspace screen's choice", () => {
    applyStartTheme();
    setWorkspaceTheme("light");
    expect(document.documentElement.classList.contains("dark")).toBe(false);
    expect(localStorage.getItem("theme")).toBe("light");
    setWorkspaceTheme("dark");
    expect(document.documentElement.classList.contains("dark")).toBe(true);
  });
});

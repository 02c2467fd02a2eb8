import { act, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { LOADING_STEP_MS, LoadingScreen } from "./LoadingScreen";

function stepStates() {
  return screen.getAllByRole("listitem").map((item) => item.getAttribute("data-state"));
}

describe("LoadingScreen", () => {
  it("advances one step every 1100 ms and stops at the last", () => {
    vi.useFakeTimers();
    render(<LoadingScreen />);
    expect(screen.getByText("Getting Quorvel ready")).toBeTruthy();
    expect(stepStates()).toEqual(["active", "later", "later"]);
    expect(screen.getByText("1/3")).toBeTruthy();
    act(() => vi.advanceTimersByTime(LOADING_STEP_MS));
    expect(stepStates()).toEqual(["done", "active", "later"]);
    expect(screen.getByTestId("loading-progress").style.width).toMatch(/^66\.66/);
    act(() => vi.advanceTimersByTime(LOADING_STEP_MS * 5));
    expect(stepStates()).toEqual(["done", "done", "active"]);
    expect(screen.getByText("3/3")).toBeTruthy();
    expect(screen.getByTestId("loading-progress").style.width).toBe("100%");
  });

  it("keeps the spinner still when reduced motion is asked for, following changes live", () => {
    let reduce = false;
    const listeners = new Set<() => void>();
    vi.stubGlobal("matchMedia", (query: string) => ({
      media: query,
      get matches() {
        return reduce;
      },
      addEventListener: (_type: string, listener: () => void) => listeners.add(listener),
      removeEventListener: (_type: string, listener: () => void) => listeners.delete(listener),
    }));
    const { container } = render(<LoadingScreen />);
    expect(container.querySelector(".animate-spin")).not.toBeNull();
    reduce = true;
    act(() => {
      for (const listener of listeners) listener();
    });
    expect(container.querySelector(".animate-spin")).toBeNull();
  });
});

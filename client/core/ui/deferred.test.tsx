import { deferred } from "@client/testing/fixtures";
import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { DeferredModule } from "./deferred";

// The tests' setup marks the first screen painted; each case starts before that paint instead.
let deferredModule: typeof import("./deferred").deferredModule;
let standInTrigger: typeof import("./deferred").standInTrigger;
let useDeferredModule: typeof import("./deferred").useDeferredModule;
let markFirstScreenPainted: () => void;

beforeEach(async () => {
  vi.resetModules();
  ({ deferredModule, standInTrigger, useDeferredModule } = await import("./deferred"));
  ({ markFirstScreenPainted } = await import("../firstPaint"));
});

interface Parts {
  Open(props: { opened: boolean }): React.ReactElement;
}

function Part({ parts, onClick }: { parts: DeferredModule<Parts>; onClick?: () => void }) {
  const { module, used, use } = useDeferredModule(parts);
  const trigger = (
    <button type="button" onClick={onClick}>
      Menu
    </button>
  );
  if (!module) return standInTrigger(trigger, use, "menu");
  return <module.Open opened={used} />;
}

const arrivedParts: Parts = { Open: ({ opened }) => <p>{opened ? "part open" : "part closed"}</p> };

describe("parts that arrive after the first screen", () => {
  it("shows the trigger alone, closed, and opens the part a click asked for once it arrives", async () => {
    const download = deferred<Parts>();
    const fetchModule = vi.fn(() => download.promise);
    const onClick = vi.fn();
    render(<Part parts={deferredModule(fetchModule)} onClick={onClick} />);
    const trigger = screen.getByRole("button", { name: "Menu" });
    expect(trigger.getAttribute("aria-expanded")).toBe("false");
    expect(trigger.getAttribute("aria-haspopup")).toBe("menu");
    expect(fetchModule).not.toHaveBeenCalled();
    await userEvent.click(trigger);
    await userEvent.click(trigger);
    // The trigger's own handler still runs; the download is asked for once.
    expect(onClick).toHaveBeenCalledTimes(2);
    expect(fetchModule).toHaveBeenCalledTimes(1);
    await act(async () => download.resolve(arrivedParts));
    expect(screen.getByText("part open")).toBeTruthy();
  });

  it("fetches the part after the first screen has painted, closed", async () => {
    const fetchModule = vi.fn(async () => arrivedParts);
    render(<Part parts={deferredModule(fetchModule)} />);
    expect(fetchModule).not.toHaveBeenCalled();
    await act(async () => markFirstScreenPainted());
    expect(await screen.findByText("part closed")).toBeTruthy();
    expect(fetchModule).toHaveBeenCalledTimes(1);
  });

  it("asks again on the next use after a failed download", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const fetchModule = vi
      .fn<() => Promise<Parts>>()
      .mockRejectedValueOnce(new TypeError("offline"))
      .mockResolvedValue(arrivedParts);
    render(<Part parts={deferredModule(fetchModule)} />);
    await userEvent.click(screen.getByRole("button", { name: "Menu" }));
    await userEvent.click(screen.getByRole("button", { name: "Menu" }));
    expect(await screen.findByText("part open")).toBeTruthy();
    expect(fetchModule).toHaveBeenCalledTimes(2);
  });
});

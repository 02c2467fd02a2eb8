// Importing a module of the client starts nothing: no socket opens, no request goes out, no
// listener is put on the window or the document and no timer runs until a screen asks. What a
// session needs is made by its runtime (client/app/session.ts).
import { afterEach, describe, expect, it, vi } from "vitest";

const modules = import.meta.glob([
  "../**/*.{ts,tsx}",
  "!../**/*.test.{ts,tsx}",
  "!../**/*.bench.ts",
  "!../**/testing.ts",
  "!../**/*Testing.ts",
  "!../**/*.testing.ts",
  "!../testing/**",
  "!../main.tsx",
  "!../**/*.d.ts",
]);

/** The client module that made the call, from its stack; null for a library's own work. */
function clientCaller(): string | null {
  const frames = (new Error().stack ?? "").split("\n").slice(2);
  for (const frame of frames) {
    // The spies' own frames stand between the call and its caller.
    if (/@vitest|tinyspy|vitest\/dist/.test(frame)) continue;
    if (frame.includes("node_modules")) return null;
    const match = frame.match(/\/client\/([^?:)]+)/);
    if (match && !match[1].endsWith("importTime.test.ts")) return match[1];
  }
  return null;
}

afterEach(() => {
  vi.restoreAllMocks();
});

describe("importing the client", () => {
  it("opens no socket, sends no request, listens to nothing and sets no timer", async () => {
    const work: string[] = [];
    const note = (what: string) => {
      const caller = clientCaller();
      if (caller) work.push(`${caller}: ${what}`);
    };
    vi.stubGlobal(
      "WebSocket",
      class {
        constructor() {
          note("new WebSocket");
        }
      },
    );
    const realFetch = globalThis.fetch;
    vi.stubGlobal("fetch", (...args: Parameters<typeof fetch>) => {
      note("fetch");
      return realFetch(...args);
    });
    for (const [target, name] of [
      [window, "window"],
      [document, "document"],
    ] as const) {
      const add = target.addEventListener.bind(target);
      vi.spyOn(target, "addEventListener").mockImplementation((type, ...rest) => {
        note(`${name}.addEventListener("${type}")`);
        add(type, ...rest);
      });
    }
    for (const timer of ["setTimeout", "setInterval"] as const) {
      const real = globalThis[timer];
      vi.spyOn(globalThis, timer).mockImplementation(((...args: Parameters<typeof setTimeout>) => {
        note(timer);
        return real(...args);
      }) as typeof setTimeout);
    }

    const paths = Object.keys(modules);
    expect(paths.length).toBeGreaterThan(200);
    for (const path of paths) await modules[path]();
    expect(work).toEqual([]);
  });
});

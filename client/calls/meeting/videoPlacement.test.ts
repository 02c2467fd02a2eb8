import { afterEach, describe, expect, it, vi } from "vitest";
import { followPlacement, measurePlacement, videoOverlayAttribute } from "./videoPlacement";

type Box = { x: number; y: number; width: number; height: number };

function at(element: Element, box: Box): void {
  element.getBoundingClientRect = () =>
    ({ ...box, left: box.x, top: box.y, right: box.x + box.width, bottom: box.y + box.height }) as DOMRect;
}

/** A tile of 400x300 at (100, 50) inside the page, with its caption marked as drawn over the video. */
function tile(options: { overflowParent?: Box; fit?: string } = {}) {
  const parent = document.createElement("div");
  if (options.overflowParent) {
    parent.style.overflow = "auto";
    at(parent, options.overflowParent);
  }
  const element = document.createElement("div");
  element.style.borderTopLeftRadius = "6px";
  if (options.fit) element.dataset.fit = options.fit;
  at(element, { x: 100, y: 50, width: 400, height: 300 });
  const caption = document.createElement("figcaption");
  caption.setAttribute(videoOverlayAttribute, "");
  at(caption, { x: 108, y: 320, width: 90, height: 22 });
  parent.append(element, caption);
  document.body.append(parent);
  return { element, caption };
}

describe("where a tile's video is drawn", () => {
  afterEach(() => {
    document.body.innerHTML = "";
  });

  it("reports the tile's rectangle, its shape and what is drawn on it", () => {
    const cases: Array<{
      name: string;
      make: () => HTMLElement;
      who: string;
      expected: Record<string, unknown>;
    }> = [
      {
        name: "a peer's tile, its caption left out",
        make: () => tile().element,
        who: "p1",
        expected: {
          who: "p1",
          x: 100,
          y: 50,
          width: 400,
          height: 300,
          fit: "contain",
          mirror: false,
          radius: 6,
          holes: [{ x: 8, y: 270, width: 90, height: 22 }],
        },
      },
      {
        name: "the own preview, mirrored, the user chose to fill",
        make: () => tile({ fit: "cover" }).element,
        who: "self",
        expected: { who: "self", fit: "cover", mirror: true },
      },
      {
        name: "scrolled half out of its container: the cut-off part is left out as well",
        make: () => tile({ overflowParent: { x: 0, y: 200, width: 1000, height: 500 } }).element,
        who: "p1",
        expected: {
          holes: [
            { x: 0, y: 0, width: 400, height: 150 },
            { x: 8, y: 270, width: 90, height: 22 },
          ],
        },
      },
      {
        name: "hidden (no size): nothing is drawn",
        make: () => {
          const { element } = tile();
          at(element, { x: 100, y: 50, width: 0, height: 0 });
          return element;
        },
        who: "p1",
        expected: { width: 0, height: 0 },
      },
      {
        name: "a menu elsewhere on the page that does not reach the tile is no hole",
        make: () => {
          const { element, caption } = tile();
          at(caption, { x: 600, y: 600, width: 50, height: 50 });
          return element;
        },
        who: "p1",
        expected: { holes: [] },
      },
    ];
    for (const c of cases) {
      document.body.innerHTML = "";
      expect(measurePlacement(c.make(), c.who), c.name).toMatchObject(c.expected);
    }
  });

  it("tells the shell at once and again only when the placement changes, until stopped", () => {
    vi.useFakeTimers();
    try {
      const { element } = tile();
      const place = vi.fn();
      const stop = followPlacement(element, "p1", place);
      expect(place).toHaveBeenCalledTimes(1);
      vi.advanceTimersByTime(2500);
      expect(place).toHaveBeenCalledTimes(1);

      // The tile moved without resizing: found by the periodic look.
      at(element, { x: 120, y: 50, width: 400, height: 300 });
      vi.advanceTimersByTime(1100);
      expect(place).toHaveBeenCalledTimes(2);
      expect(place.mock.calls[1][0]).toMatchObject({ x: 120 });
      // The window was resized: looked at on the next frame.
      at(element, { x: 120, y: 50, width: 300, height: 200 });
      window.dispatchEvent(new Event("resize"));
      vi.advanceTimersByTime(50);
      expect(place).toHaveBeenCalledTimes(3);

      stop();
      at(element, { x: 0, y: 0, width: 10, height: 10 });
      window.dispatchEvent(new Event("resize"));
      vi.advanceTimersByTime(3000);
      expect(place).toHaveBeenCalledTimes(3);
    } finally {
      vi.useRealTimers();
    }
  });
});

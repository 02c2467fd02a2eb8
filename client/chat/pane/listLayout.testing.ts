// A stand-in for layout under jsdom, which has none: the message container has a fixed
// viewport and scrolls over the height the list gives its content, every drawn row has a
// height, and a resize observer reports it. Enough for the windowed list to decide what to
// draw and where the reader is.
import { vi } from "vitest";

export interface ListLayout {
  /** The message container. */
  container(): HTMLElement;
  /** Where a row is, from the top of the visible part of the container. */
  viewportTop(element: HTMLElement): number;
  /** Scrolls as the reader would; the list hears the scroll event. */
  scrollTo(top: number): Promise<void>;
  distanceFromBottom(): number;
}

const ROW = "[data-index]";
/** Rows, and the intro block above them. */
const SIZED = "[data-index], [data-list-head]";

export function stubListLayout({
  viewport = 600,
  rowHeight = () => 40,
}: {
  viewport?: number;
  rowHeight?: (row: HTMLElement) => number;
} = {}): ListLayout {
  const tops = new WeakMap<Element, number>();
  const isContainer = (element: Element) => element.getAttribute("role") === "log";
  const contentHeight = (element: Element) => {
    const inner = element.firstElementChild as HTMLElement | null;
    return inner ? Number.parseFloat(inner.style.height || "0") : 0;
  };
  const maxTop = (element: Element) => Math.max(0, contentHeight(element) - viewport);
  const setTop = (element: Element, value: number) => {
    const next = Math.max(0, Math.min(maxTop(element), value));
    if (next === (tops.get(element) ?? 0)) return;
    tops.set(element, next);
    // Browsers tell about a scroll after the fact.
    queueMicrotask(() => element.dispatchEvent(new Event("scroll")));
  };

  vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this.matches(ROW) ? rowHeight(this) : 0;
  });
  const domRect = HTMLElement.prototype.getBoundingClientRect;
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    if (!this.matches(SIZED)) return domRect.call(this);
    return DOMRect.fromRect({ x: 0, y: 0, width: 800, height: rowHeight(this) });
  });
  vi.spyOn(Element.prototype, "clientHeight", "get").mockImplementation(function (this: Element) {
    return isContainer(this) ? viewport : 0;
  });
  vi.spyOn(Element.prototype, "clientWidth", "get").mockImplementation(function (this: Element) {
    return isContainer(this) ? 800 : 0;
  });
  vi.spyOn(Element.prototype, "scrollHeight", "get").mockImplementation(function (this: Element) {
    return isContainer(this) ? Math.max(viewport, contentHeight(this)) : 0;
  });
  vi.spyOn(Element.prototype, "scrollTop", "get").mockImplementation(function (this: Element) {
    return tops.get(this) ?? 0;
  });
  vi.spyOn(Element.prototype, "scrollTop", "set").mockImplementation(function (this: Element, value) {
    setTop(this, value);
  });
  // Like a browser's, a resize observer reports an element soon after it is observed and
  // whenever its height changes.
  const sizeOf = (target: Element) =>
    target instanceof HTMLElement && target.matches(SIZED) ? rowHeight(target) : 0;
  vi.stubGlobal(
    "ResizeObserver",
    class {
      #seen = new Map<Element, number | null>();
      #timer: ReturnType<typeof setInterval> | undefined;
      constructor(private readonly callback: ResizeObserverCallback) {}
      #check = () => {
        const changed: ResizeObserverEntry[] = [];
        for (const [target, last] of this.#seen) {
          if (!target.isConnected) continue;
          const height = sizeOf(target);
          if (height === last) continue;
          this.#seen.set(target, height);
          changed.push({ target, borderBoxSize: [{ blockSize: height, inlineSize: 800 }] } as never);
        }
        if (changed.length > 0) this.callback(changed, this as unknown as ResizeObserver);
      };
      observe(target: Element) {
        this.#seen.set(target, null);
        this.#timer ??= setInterval(this.#check, 10);
      }
      unobserve(target: Element) {
        this.#seen.delete(target);
      }
      disconnect() {
        this.#seen.clear();
        clearInterval(this.#timer);
        this.#timer = undefined;
      }
    },
  );
  Element.prototype.scrollTo = function (this: Element, ...args: [ScrollToOptions?] | [number, number]) {
    const [first, second] = args;
    const top = typeof first === "number" ? second : first?.top;
    if (typeof top === "number") setTop(this, top);
  } as Element["scrollTo"];

  const container = () => {
    const element = document.querySelector<HTMLElement>('[role="log"]');
    if (!element) throw new Error("no message container");
    return element;
  };
  return {
    container,
    viewportTop(element) {
      const row = element.closest<HTMLElement>(ROW);
      if (!row) throw new Error("not inside a drawn row");
      const top = Number.parseFloat(/translateY\((-?[\d.]+)px\)/.exec(row.style.transform)?.[1] ?? "0");
      return top - container().scrollTop;
    },
    async scrollTo(top) {
      container().scrollTop = top;
      await Promise.resolve();
      await new Promise((resolve) => setTimeout(resolve, 0));
    },
    distanceFromBottom() {
      const element = container();
      return element.scrollHeight - element.scrollTop - element.clientHeight;
    },
  };
}

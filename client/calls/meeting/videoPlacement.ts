// Where a tile's video goes when the shell draws it: the tile's rectangle on the page, what of
// it is hidden (scrolled away, or covered by an element marked `data-video-overlay`: the
// tile's caption, the devices menu), how the picture fits, and whether it is mirrored. The
// rectangle is followed through resizes, scrolling and layout changes.
import type { HostVideoPlacement, HostVideoRect } from "@client/core/host/meeting";

/** Marks page elements that stay visible on top of the video the shell draws. */
export const videoOverlayAttribute = "data-video-overlay";

// A change of layout that no observer reports (a tile moved without resizing) is found this late.
const recheckMs = 1000;

function intersect(a: HostVideoRect, b: HostVideoRect): HostVideoRect | null {
  const x = Math.max(a.x, b.x);
  const y = Math.max(a.y, b.y);
  const right = Math.min(a.x + a.width, b.x + b.width);
  const bottom = Math.min(a.y + a.height, b.y + b.height);
  return right > x && bottom > y ? { x, y, width: right - x, height: bottom - y } : null;
}

function rectOf(element: Element): HostVideoRect {
  const r = element.getBoundingClientRect();
  return { x: r.left, y: r.top, width: r.width, height: r.height };
}

/** The part of `box` that is not inside `visible`, as up to four bands. */
function outside(box: HostVideoRect, visible: HostVideoRect | null): HostVideoRect[] {
  if (!visible) return [box];
  const bands: HostVideoRect[] = [
    { x: box.x, y: box.y, width: box.width, height: visible.y - box.y },
    {
      x: box.x,
      y: visible.y + visible.height,
      width: box.width,
      height: box.y + box.height - visible.y - visible.height,
    },
    { x: box.x, y: visible.y, width: visible.x - box.x, height: visible.height },
    {
      x: visible.x + visible.width,
      y: visible.y,
      width: box.x + box.width - visible.x - visible.width,
      height: visible.height,
    },
  ];
  return bands.filter((band) => band.width > 0 && band.height > 0);
}

const round = (value: number) => Math.round(value * 10) / 10;

function relative(rect: HostVideoRect, box: HostVideoRect): HostVideoRect {
  return {
    x: round(rect.x - box.x),
    y: round(rect.y - box.y),
    width: round(rect.width),
    height: round(rect.height),
  };
}

/** Where the shell should draw `who`'s video for `element` right now. */
export function measurePlacement(element: HTMLElement, who: string): HostVideoPlacement {
  const box = rectOf(element);
  const shown =
    element.isConnected && document.visibilityState !== "hidden" && box.width > 0 && box.height > 0;
  // What scrolling containers and the window cut off.
  let visible: HostVideoRect | null = intersect(box, {
    x: 0,
    y: 0,
    width: document.documentElement.clientWidth || window.innerWidth,
    height: document.documentElement.clientHeight || window.innerHeight,
  });
  for (let parent = element.parentElement; parent && visible; parent = parent.parentElement) {
    const overflow = getComputedStyle(parent).overflow;
    if (overflow && overflow !== "visible") visible = intersect(visible, rectOf(parent));
  }
  const holes = outside(box, visible);
  for (const over of document.querySelectorAll(`[${videoOverlayAttribute}]`)) {
    const covered = intersect(box, rectOf(over));
    if (covered) holes.push(covered);
  }
  return {
    who,
    x: round(box.x),
    y: round(box.y),
    width: shown ? round(box.width) : 0,
    height: shown ? round(box.height) : 0,
    fit: element.dataset.fit === "cover" ? "cover" : "contain",
    mirror: who === "self",
    radius: Number.parseFloat(getComputedStyle(element).borderTopLeftRadius) || 0,
    holes: holes.slice(0, 16).map((hole) => relative(hole, box)),
  };
}

/**
 * Tells `place` where `element`'s video goes now and whenever that changes; returns the function
 * that stops following it.
 */
export function followPlacement(
  element: HTMLElement,
  who: string,
  place: (placement: HostVideoPlacement) => void,
): () => void {
  let last = "";
  let frame = 0;
  const measure = () => {
    frame = 0;
    const placement = measurePlacement(element, who);
    const key = JSON.stringify(placement);
    if (key === last) return;
    last = key;
    place(placement);
  };
  const soon = () => {
    if (!frame) frame = requestAnimationFrame(measure);
  };
  const resized = new ResizeObserver(soon);
  resized.observe(element);
  const changed = new MutationObserver(soon);
  changed.observe(document.body, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: ["class", "style", "hidden", "data-fit", videoOverlayAttribute],
  });
  window.addEventListener("resize", soon);
  document.addEventListener("scroll", soon, { capture: true, passive: true });
  document.addEventListener("visibilitychange", soon);
  const timer = setInterval(soon, recheckMs);
  measure();
  return () => {
    if (frame) cancelAnimationFrame(frame);
    clearInterval(timer);
    resized.disconnect();
    changed.disconnect();
    window.removeEventListener("resize", soon);
    document.removeEventListener("scroll", soon, { capture: true });
    document.removeEventListener("visibilitychange", soon);
  };
}

// Label chips take their label's colour as background; the text on it is black or white,
// whichever reads better. One of them always reaches a contrast of 4.5:1 (WCAG AA).

export interface Rgb {
  r: number;
  g: number;
  b: number;
}

const HEX = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i;
const RGB = /^rgba?\(\s*(\d{1,3})\s*[,\s]\s*(\d{1,3})\s*[,\s]\s*(\d{1,3})\s*(?:[,/]\s*([\d.]+%?)\s*)?\)$/i;

/** An opaque colour written as hex or rgb(); anything else (names, translucent colours) is null. */
export function parseColor(text: string): Rgb | null {
  const color = text.trim();
  const hex = HEX.exec(color)?.[1];
  if (hex) {
    const full = hex.length === 3 ? [...hex].map((c) => c + c).join("") : hex;
    return {
      r: Number.parseInt(full.slice(0, 2), 16),
      g: Number.parseInt(full.slice(2, 4), 16),
      b: Number.parseInt(full.slice(4, 6), 16),
    };
  }
  const rgb = RGB.exec(color);
  if (!rgb) return null;
  const [r, g, b] = [rgb[1], rgb[2], rgb[3]].map(Number);
  const alpha = rgb[4];
  if (alpha !== undefined && (alpha.endsWith("%") ? Number.parseFloat(alpha) < 100 : Number(alpha) < 1))
    return null;
  if ([r, g, b].some((v) => v === undefined || v > 255)) return null;
  return { r: r as number, g: g as number, b: b as number };
}

function channel(value: number): number {
  const c = value / 255;
  return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

/** Relative luminance as WCAG defines it. */
export function luminance({ r, g, b }: Rgb): number {
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

export function contrastRatio(a: Rgb, b: Rgb): number {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x) as [number, number];
  return (light + 0.05) / (dark + 0.05);
}

const BLACK: Rgb = { r: 0, g: 0, b: 0 };
const WHITE: Rgb = { r: 255, g: 255, b: 255 };

/**
 * How a label of this colour is drawn: its colour behind black or white text; or, for a
 * colour that cannot be read here, the theme's chip with a swatch of the colour beside the name.
 */
export function labelStyle(color: string): { background: string; text: string } | null {
  const rgb = parseColor(color) ?? parseColor(resolvedColor(color));
  if (!rgb) return null;
  const text = contrastRatio(rgb, WHITE) >= contrastRatio(rgb, BLACK) ? "rgb(255, 255, 255)" : "rgb(0, 0, 0)";
  return { background: `rgb(${rgb.r}, ${rgb.g}, ${rgb.b})`, text };
}

let probe: CanvasRenderingContext2D | null | undefined;

/** A CSS colour as the page reads it (names become hex), where a canvas can tell. */
function resolvedColor(color: string): string {
  if (probe === undefined) {
    try {
      probe = typeof document === "undefined" ? null : document.createElement("canvas").getContext("2d");
    } catch {
      probe = null;
    }
  }
  if (!probe) return "";
  probe.fillStyle = "#010203";
  probe.fillStyle = color;
  const read = String(probe.fillStyle);
  // An invalid colour leaves the marker in place.
  return read === "#010203" && color.trim().toLowerCase() !== "#010203" ? "" : read;
}

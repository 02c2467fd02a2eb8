// Loads the bundled emoji data once, on first use: the picker's first opening or the first
// ":" in an editor. Nothing of it is in the first screen's script.
import type { EmojiSet } from "./emojiSet";

let loaded: EmojiSet | undefined;
let loading: Promise<EmojiSet> | undefined;

export function loadEmojiSet(): Promise<EmojiSet> {
  loading ??= import("./emojiSet").then(
    (module) => {
      loaded = module.buildEmojiSet(supportedEmojiVersion(module.versionSamples()));
      return loaded;
    },
    (error: unknown) => {
      loading = undefined;
      throw error;
    },
  );
  return loading;
}

/** The set when it has arrived, for what cannot wait (a ":name:" typed out). */
export function loadedEmojiSet(): EmojiSet | undefined {
  return loaded;
}

const CELL = 24;

/**
 * Whether the system draws `emoji` as one colour glyph. A colour glyph keeps its own colours
 * whatever the fill; a missing one is a box or letters in the fill colour, and a sequence the
 * font does not join is drawn wider than one glyph. Null where there is no canvas to ask.
 */
function colourGlyphProbe(): ((emoji: string) => boolean) | null {
  let context: CanvasRenderingContext2D | null = null;
  try {
    context = document.createElement("canvas").getContext("2d", { willReadFrequently: true });
  } catch {
    return null;
  }
  if (!context) return null;
  const ctx = context;
  ctx.canvas.width = CELL * 2;
  ctx.canvas.height = CELL;
  ctx.font = `${CELL - 4}px "Noto Color Emoji", "Apple Color Emoji", "Segoe UI Emoji", sans-serif`;
  ctx.textBaseline = "top";
  const oneGlyph = ctx.measureText("\u{1F600}").width;
  const pixels = (emoji: string, colour: string) => {
    ctx.clearRect(0, 0, CELL * 2, CELL);
    ctx.fillStyle = colour;
    ctx.fillText(emoji, 0, 0);
    return ctx.getImageData(0, 0, CELL, CELL).data;
  };
  return (emoji) => {
    if (ctx.measureText(emoji).width > oneGlyph * 1.5) return false;
    const blue = pixels(emoji, "#00f");
    const red = pixels(emoji, "#f00");
    let drawn = false;
    for (let i = 0; i < blue.length; i += 4) {
      if (blue[i + 3] === 0) continue;
      drawn = true;
      if (blue[i] !== red[i] || blue[i + 1] !== red[i + 1] || blue[i + 2] !== red[i + 2]) return false;
    }
    return drawn;
  };
}

/** The newest emoji version the system draws, from one sample emoji per version, newest first. */
function supportedEmojiVersion(samples: readonly (readonly [number, string])[]): number {
  const draws = colourGlyphProbe();
  if (!draws) return Number.POSITIVE_INFINITY;
  for (const [version, emoji] of samples) if (draws(emoji)) return version;
  return samples.at(-1)?.[0] ?? 0;
}

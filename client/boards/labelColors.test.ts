import { describe, expect, it } from "vitest";
import { LABEL_COLORS } from "./cardDetails";
import { contrastRatio, labelStyle, parseColor, type Rgb } from "./labelColors";

const rgbOf = (css: string): Rgb => {
  const [r, g, b] = (css.match(/\d+/g) ?? []).map(Number) as [number, number, number];
  return { r, g, b };
};

describe("label colours", () => {
  it("computes contrast as WCAG does", () => {
    const cases: [string, string, number][] = [
      ["#000000", "#ffffff", 21],
      ["#ffffff", "#ffffff", 1],
      ["#767676", "#ffffff", 4.54],
      ["#a3a3a3", "#ffffff", 2.52],
      ["#0c66e4", "#ffffff", 5.2],
    ];
    for (const [a, b, ratio] of cases)
      expect(contrastRatio(parseColor(a) as Rgb, parseColor(b) as Rgb), `${a} on ${b}`).toBeCloseTo(ratio, 1);
  });

  it("reads hex and opaque rgb(), and nothing it cannot draw opaque", () => {
    const cases: [string, Rgb | null][] = [
      ["#3d7a57", { r: 61, g: 122, b: 87 }],
      ["#F5CD47", { r: 245, g: 205, b: 71 }],
      ["#abc", { r: 170, g: 187, b: 204 }],
      [" rgb(1, 2, 3) ", { r: 1, g: 2, b: 3 }],
      ["rgb(1 2 3)", { r: 1, g: 2, b: 3 }],
      ["rgba(1, 2, 3, 1)", { r: 1, g: 2, b: 3 }],
      ["rgba(1, 2, 3, 0.5)", null],
      ["rgb(1 2 3 / 40%)", null],
      ["rgb(300, 0, 0)", null],
      ["#12345", null],
      ["tomato", null],
      ["", null],
    ];
    for (const [text, rgb] of cases) expect(parseColor(text), text).toEqual(rgb);
  });

  it("keeps every label's text at 4.5:1 or more, the palette's and any other", () => {
    const colours = [
      ...LABEL_COLORS,
      "#ffffff",
      "#000000",
      "#777777",
      "#808080",
      "#ff0000",
      "#00ff00",
      "#0000ff",
    ];
    // A sweep of greys and hues finds the colours where neither black nor white is comfortable.
    for (let v = 0; v <= 255; v += 5) colours.push(`rgb(${v}, ${v}, ${v})`, `rgb(${v}, ${255 - v}, 128)`);
    for (const colour of colours) {
      const style = labelStyle(colour);
      expect(style, colour).not.toBeNull();
      const ratio = contrastRatio(rgbOf(style?.background ?? ""), rgbOf(style?.text ?? ""));
      expect(ratio, colour).toBeGreaterThanOrEqual(4.5);
    }
  });

  it("puts dark text on the light palette colours that white text failed on", () => {
    expect(labelStyle("#f5cd47")?.text).toBe("rgb(0, 0, 0)");
    expect(labelStyle("#579dff")?.text).toBe("rgb(0, 0, 0)");
    expect(labelStyle("#0c66e4")?.text).toBe("rgb(255, 255, 255)");
  });

  it("draws a colour it cannot read as a swatch beside the name", () => {
    expect(labelStyle("not a colour")).toBeNull();
    expect(labelStyle("rgba(0, 0, 0, 0.2)")).toBeNull();
  });
});

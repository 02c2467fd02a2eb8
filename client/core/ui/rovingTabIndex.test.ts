import { describe, expect, it } from "vitest";
import { nextRovingIndex } from "./rovingTabIndex";

describe("roving focus among a group's items", () => {
  it.each([
    ["ArrowRight", 0, 8, "horizontal", 1],
    ["ArrowRight", 7, 8, "horizontal", 0],
    ["ArrowLeft", 0, 8, "horizontal", 7],
    ["ArrowLeft", 3, 8, "horizontal", 2],
    ["Home", 5, 8, "horizontal", 0],
    ["End", 2, 8, "horizontal", 7],
    ["ArrowDown", 0, 8, "horizontal", null],
    ["ArrowDown", 0, 3, "vertical", 1],
    ["ArrowUp", 0, 3, "vertical", 2],
    ["ArrowRight", 0, 3, "vertical", null],
    ["Tab", 0, 8, "horizontal", null],
    ["ArrowRight", 0, 0, "horizontal", null],
  ] as const)("%s from %i of %i (%s) goes to %s", (key, index, count, orientation, expected) => {
    expect(nextRovingIndex(key, index, count, orientation)).toBe(expected);
  });
});

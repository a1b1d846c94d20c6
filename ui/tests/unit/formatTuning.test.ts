import { describe, expect, it } from "vitest";
import { formatFrameCap, formatOffset, snapToStep } from "../../client/format-tuning";

describe("tuning formats", () => {
  it.each([
    [100, "+100 MHz"],
    [0, "0 MHz"],
    [-50, "-50 MHz"],
  ])("formatOffset(%d)", (value, text) => expect(formatOffset(value, "MHz")).toBe(text));

  it.each([
    [0, "Off"],
    [144, "144 FPS"],
    [59.6, "60 FPS"],
  ])("formatFrameCap(%d)", (value, text) => expect(formatFrameCap(value)).toBe(text));
});

describe("snapToStep", () => {
  it.each([
    // value, min, max, step, expected
    [144, 0, 240, 30, 150],
    [250, 0, 240, 30, 240],
    [-5, 0, 240, 30, 0],
    [3005, 225, 3005, 15, 3000], // the grid counts from the minimum; the top stays inside
    [1507, 1500, 3105, 15, 1500],
    [1508, 1500, 3105, 15, 1515],
    [-1003, -1000, 1000, 5, -1000],
    [700, 700, 700, 15, 700], // a range of one position
  ])("snapToStep(%d, %d, %d, %d) = %d", (value, min, max, step, expected) => expect(snapToStep(value, min, max, step)).toBe(expected));
});

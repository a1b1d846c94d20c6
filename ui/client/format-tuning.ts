/**
 * Formatting and slider helpers for the tuning pages (GPU Control and
 * Graphics). Pure functions.
 */

/** A clock offset with its unit: "+100 MHz", "0 MHz", "-50 MHz". */
export function formatOffset(value: number, unit: string): string {
  return `${value > 0 ? "+" : ""}${value} ${unit}`;
}

/** A frame limit: "Off" for 0, otherwise the rounded value and "FPS". */
export function formatFrameCap(fps: number): string {
  if (fps === 0) return "Off";
  return `${Math.round(fps)} FPS`;
}

/**
 * The slider position nearest to `value` on the grid min + k × step that
 * lies within min and max. A range narrower than one step gives `min`.
 */
export function snapToStep(value: number, min: number, max: number, step: number): number {
  if (!(max > min) || !(step > 0)) return min;
  const clamped = Math.min(Math.max(value, min), max);
  let steps = Math.round((clamped - min) / step);
  if (min + steps * step > max) steps -= 1;
  // Trim binary noise from fractional steps (0.1 + 0.2 and the like).
  return Number((min + steps * step).toFixed(6));
}

/**
 * The fan curve as the tuning service runs it: its limits, the check the
 * backend applies before saving one, and the speed it calls for at a
 * temperature. Pure functions, shared by the page and the demo data.
 */
import type { FanCurve, FanCurvePoint } from "./schema";

export const CURVE_MIN_POINTS = 2;
export const CURVE_MAX_POINTS = 8;
export const CURVE_TEMP_MIN = 0;
export const CURVE_TEMP_MAX = 110;
export const HYSTERESIS_MAX = 20;
export const SPIN_DOWN_MAX = 600;
export const DEFAULT_HYSTERESIS_C = 3;
export const DEFAULT_SPIN_DOWN_S = 5;

const whole = (value: number, min: number, max: number) => Number.isInteger(value) && value >= min && value <= max;

/** Why the service would refuse `curve`, or null when it is valid. */
export function curveProblem(curve: FanCurve): string | null {
  const { points } = curve;
  if (points.length < CURVE_MIN_POINTS || points.length > CURVE_MAX_POINTS) {
    return `A fan curve has ${CURVE_MIN_POINTS} to ${CURVE_MAX_POINTS} points.`;
  }
  for (const [index, point] of points.entries()) {
    if (!whole(point.tempC, CURVE_TEMP_MIN, CURVE_TEMP_MAX)) {
      return `Point ${index + 1}: the temperature must be a whole number from ${CURVE_TEMP_MIN} to ${CURVE_TEMP_MAX} °C.`;
    }
    if (!whole(point.pct, 0, 100)) return `Point ${index + 1}: the speed must be a whole number from 0 to 100%.`;
    if (index > 0 && point.tempC <= points[index - 1].tempC) {
      return "The points' temperatures must rise from one point to the next.";
    }
  }
  if (!whole(curve.hysteresisC, 0, HYSTERESIS_MAX)) return `The hysteresis must be a whole number from 0 to ${HYSTERESIS_MAX} °C.`;
  if (!whole(curve.spinDownS, 0, SPIN_DOWN_MAX)) return `The spin-down delay must be a whole number from 0 to ${SPIN_DOWN_MAX} s.`;
  if (!whole(curve.autoBelowC, CURVE_TEMP_MIN, CURVE_TEMP_MAX)) {
    return `"Automatic below" must be a whole number from ${CURVE_TEMP_MIN} to ${CURVE_TEMP_MAX} °C.`;
  }
  return null;
}

/** The speed the points call for at `tempC`: linear between points, flat beyond the ends. */
export function speedAt(points: readonly FanCurvePoint[], tempC: number): number {
  if (points.length === 0) return 0;
  if (tempC <= points[0].tempC) return points[0].pct;
  for (let i = 1; i < points.length; i++) {
    const a = points[i - 1];
    const b = points[i];
    if (tempC <= b.tempC) return a.pct + ((b.pct - a.pct) * (tempC - a.tempC)) / (b.tempC - a.tempC);
  }
  return points[points.length - 1].pct;
}

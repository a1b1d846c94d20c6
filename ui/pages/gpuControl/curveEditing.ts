/**
 * The rules of the fan curve editor, as pure functions over the points: a
 * point moves only between its neighbours' temperatures (so temperatures stay
 * strictly rising), speeds stay within the fan's range, and a curve keeps 2
 * to 8 points. Every function returns new arrays and leaves its input alone.
 */
import {
  CURVE_MAX_POINTS,
  CURVE_MIN_POINTS,
  CURVE_TEMP_MAX,
  CURVE_TEMP_MIN,
  DEFAULT_HYSTERESIS_C,
  DEFAULT_SPIN_DOWN_S,
  speedAt,
  type FanCurve,
  type FanCurvePoint,
} from "../../client";

/** The speeds the fan accepts, in per cent. */
export interface SpeedRange {
  min: number;
  max: number;
}

/** The curve being edited. `autoBelowC` null follows the first point's temperature. */
export interface CurveDraft {
  points: FanCurvePoint[];
  hysteresisC: number;
  spinDownS: number;
  autoBelowC: number | null;
}

const clamp = (value: number, min: number, max: number) => Math.min(Math.max(value, min), max);

/** Where point `index` may sit, in °C: strictly between its neighbours, within 0–110. */
export function tempWindow(points: readonly FanCurvePoint[], index: number): { min: number; max: number } {
  return {
    min: index > 0 ? points[index - 1].tempC + 1 : CURVE_TEMP_MIN,
    max: index < points.length - 1 ? points[index + 1].tempC - 1 : CURVE_TEMP_MAX,
  };
}

/** Point `index` moved to (tempC, pct), each rounded and held inside what it may take. */
export function movePoint(points: readonly FanCurvePoint[], index: number, tempC: number, pct: number, range: SpeedRange): FanCurvePoint[] {
  const window = tempWindow(points, index);
  const next = points.slice();
  next[index] = { tempC: clamp(Math.round(tempC), window.min, window.max), pct: clamp(Math.round(pct), range.min, range.max) };
  return next;
}

/** Point `index` moved by (dTemp, dPct). */
export function nudgePoint(points: readonly FanCurvePoint[], index: number, dTemp: number, dPct: number, range: SpeedRange): FanCurvePoint[] {
  const point = points[index];
  return movePoint(points, index, point.tempC + dTemp, point.pct + dPct, range);
}

/**
 * A new point at (tempC, pct), rounded and held in range, with the index it
 * took; null when the curve is full or a point already has that temperature.
 */
export function addPointAt(
  points: readonly FanCurvePoint[],
  tempC: number,
  pct: number,
  range: SpeedRange,
): { points: FanCurvePoint[]; index: number } | null {
  if (points.length >= CURVE_MAX_POINTS) return null;
  const temp = clamp(Math.round(tempC), CURVE_TEMP_MIN, CURVE_TEMP_MAX);
  if (points.some((p) => p.tempC === temp)) return null;
  const index = points.filter((p) => p.tempC < temp).length;
  const next = points.slice();
  next.splice(index, 0, { tempC: temp, pct: clamp(Math.round(pct), range.min, range.max) });
  return { points: next, index };
}

/**
 * A new point where there is most room: halfway across the widest gap
 * between two points, on the line; failing that, halfway between the last
 * point and 110 °C or between 0 °C and the first point. Null when full.
 */
export function addPointInGap(points: readonly FanCurvePoint[], range: SpeedRange): { points: FanCurvePoint[]; index: number } | null {
  if (points.length >= CURVE_MAX_POINTS || points.length === 0) return null;
  // Gaps as open intervals (from, to); one holds a free whole temperature when to - from >= 2.
  const widest = (gaps: { from: number; to: number }[]) =>
    gaps.filter((g) => g.to - g.from >= 2).reduce<{ from: number; to: number } | null>((best, g) => (!best || g.to - g.from > best.to - best.from ? g : best), null);
  const inner = points.slice(1).map((p, i) => ({ from: points[i].tempC, to: p.tempC }));
  const gap =
    widest(inner) ??
    widest([{ from: points[points.length - 1].tempC, to: CURVE_TEMP_MAX + 1 }]) ??
    widest([{ from: CURVE_TEMP_MIN - 1, to: points[0].tempC }]);
  if (!gap) return null;
  const temp = Math.floor((gap.from + gap.to) / 2);
  return addPointAt(points, temp, speedAt(points, temp), range);
}

/** The points without point `index`; null when only the minimum is left. */
export function removePoint(points: readonly FanCurvePoint[], index: number): FanCurvePoint[] | null {
  if (points.length <= CURVE_MIN_POINTS) return null;
  return points.filter((_, at) => at !== index);
}

/** What a key does to a focused point: a move in (°C, %), a removal, or nothing. */
export type PointKeyAction = { move: [number, number] } | { remove: true } | null;

export function pointKeyAction(key: string, shift: boolean): PointKeyAction {
  const step = shift ? 5 : 1;
  switch (key) {
    case "ArrowLeft":
      return { move: [-step, 0] };
    case "ArrowRight":
      return { move: [step, 0] };
    case "ArrowUp":
      return { move: [0, step] };
    case "ArrowDown":
      return { move: [0, -step] };
    case "Delete":
    case "Backspace":
      return { remove: true };
    default:
      return null;
  }
}

/** The curve a user starts from when none is saved: three points held in the fan's range. */
export function defaultDraft(range: SpeedRange): CurveDraft {
  const points = [
    { tempC: 40, pct: 30 },
    { tempC: 60, pct: 50 },
    { tempC: 80, pct: 80 },
  ].map((p) => ({ tempC: p.tempC, pct: clamp(p.pct, range.min, range.max) }));
  return { points, hysteresisC: DEFAULT_HYSTERESIS_C, spinDownS: DEFAULT_SPIN_DOWN_S, autoBelowC: null };
}

/** A saved curve as a draft; a threshold at the first point's temperature keeps following it. */
export function draftFrom(curve: FanCurve | null, range: SpeedRange): CurveDraft {
  if (!curve || curve.points.length === 0) return defaultDraft(range);
  return {
    points: curve.points.map((p) => ({ ...p })),
    hysteresisC: curve.hysteresisC,
    spinDownS: curve.spinDownS,
    autoBelowC: curve.autoBelowC === curve.points[0].tempC ? null : curve.autoBelowC,
  };
}

/** The "Automatic below" temperature the draft stands for. */
export const autoBelowOf = (draft: CurveDraft) => draft.autoBelowC ?? draft.points[0]?.tempC ?? CURVE_TEMP_MIN;

/** The draft as the curve to send. */
export function curveOf(draft: CurveDraft): FanCurve {
  return {
    points: draft.points.map((p) => ({ tempC: p.tempC, pct: p.pct })),
    hysteresisC: draft.hysteresisC,
    spinDownS: draft.spinDownS,
    autoBelowC: autoBelowOf(draft),
  };
}

/** Whether two curves are the same curve. */
export function sameCurve(a: FanCurve | null, b: FanCurve | null): boolean {
  if (a === null || b === null) return a === b;
  return (
    a.hysteresisC === b.hysteresisC &&
    a.spinDownS === b.spinDownS &&
    a.autoBelowC === b.autoBelowC &&
    a.points.length === b.points.length &&
    a.points.every((p, i) => p.tempC === b.points[i].tempC && p.pct === b.points[i].pct)
  );
}

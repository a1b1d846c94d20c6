import { describe, expect, it } from "vitest";
import { curveProblem, speedAt, type FanCurve, type FanCurvePoint, type GpuControlStatus, type TuningServiceState } from "../../client";
import { chartFrame, linePath } from "../../pages/gpuControl/curveChart";
import {
  addPointAt,
  addPointInGap,
  curveOf,
  draftFrom,
  movePoint,
  nudgePoint,
  pointKeyAction,
  removePoint,
} from "../../pages/gpuControl/curveEditing";
import { curveLine, fanModeShown } from "../../pages/gpuControl/fanMode";

const FULL = { min: 0, max: 100 };
const P = (...pairs: [number, number][]): FanCurvePoint[] => pairs.map(([tempC, pct]) => ({ tempC, pct }));
const THREE = P([40, 30], [60, 50], [80, 80]);
const temps = (points: FanCurvePoint[]) => points.map((p) => p.tempC);

describe("fan curve editing rules", () => {
  it("a moved point stays strictly between its neighbours, within 0–110 °C and the fan's range", () => {
    const range = { min: 30, max: 90 };
    const cases: [number, number, number, FanCurvePoint][] = [
      // index, asked temperature, asked speed → where it lands
      [1, 75, 55, { tempC: 75, pct: 55 }],
      [1, 95, 55, { tempC: 79, pct: 55 }], // not past the next point
      [1, 10, 55, { tempC: 41, pct: 55 }], // not before the previous one
      [0, -20, 5, { tempC: 0, pct: 30 }], // the axis's start, the fan's minimum
      [2, 500, 120, { tempC: 110, pct: 90 }], // the axis's end, the fan's maximum
      [1, 61.6, 49.4, { tempC: 62, pct: 49 }], // whole numbers
    ];
    for (const [index, tempC, pct, expected] of cases) {
      const moved = movePoint(THREE, index, tempC, pct, range);
      expect(moved[index], `${index} → ${tempC}, ${pct}`).toEqual(expected);
      expect(moved.filter((_, at) => at !== index)).toEqual(THREE.filter((_, at) => at !== index));
    }
    expect(THREE).toEqual(P([40, 30], [60, 50], [80, 80])); // the input is left alone
  });

  it("neighbours one degree apart cannot move towards each other", () => {
    const tight = P([40, 30], [41, 50], [42, 80]);
    expect(nudgePoint(tight, 1, 1, 0, FULL)).toEqual(tight);
    expect(nudgePoint(tight, 1, -5, 0, FULL)).toEqual(tight);
  });

  it("keys: arrows move by 1, Shift by 5, Delete and Backspace remove, others do nothing", () => {
    expect(pointKeyAction("ArrowRight", false)).toEqual({ move: [1, 0] });
    expect(pointKeyAction("ArrowLeft", true)).toEqual({ move: [-5, 0] });
    expect(pointKeyAction("ArrowUp", true)).toEqual({ move: [0, 5] });
    expect(pointKeyAction("ArrowDown", false)).toEqual({ move: [0, -1] });
    expect(pointKeyAction("Delete", false)).toEqual({ remove: true });
    expect(pointKeyAction("Backspace", false)).toEqual({ remove: true });
    expect(pointKeyAction("Enter", false)).toBeNull();
  });

  it("adds a point in order, refusing a taken temperature and a ninth point", () => {
    expect(addPointAt(THREE, 70.4, 64.6, FULL)).toEqual({ points: P([40, 30], [60, 50], [70, 65], [80, 80]), index: 2 });
    expect(addPointAt(THREE, 10, 5, { min: 20, max: 100 })).toEqual({ points: P([10, 20], [40, 30], [60, 50], [80, 80]), index: 0 });
    expect(addPointAt(THREE, 60, 10, FULL)).toBeNull();
    const eight = P(...Array.from({ length: 8 }, (_, i) => [i * 10, 30 + i * 5] as [number, number]));
    expect(addPointAt(eight, 105, 90, FULL)).toBeNull();
    expect(addPointInGap(eight, FULL)).toBeNull();
  });

  it("'Add point' goes halfway across the widest gap, on the line; with no gap left, beyond the ends", () => {
    expect(addPointInGap(P([40, 30], [50, 40], [90, 80]), FULL)).toEqual({ points: P([40, 30], [50, 40], [70, 60], [90, 80]), index: 2 });
    expect(addPointInGap(P([100, 30], [101, 80]), FULL)).toEqual({ points: P([100, 30], [101, 80], [106, 80]), index: 2 });
    expect(addPointInGap(P([0, 30], [1, 40], [110, 50]), FULL)?.points).toHaveLength(4);
    expect(addPointInGap(P([1, 30], [2, 40], [3, 50], [4, 60], [5, 70], [6, 80], [110, 90]), FULL)).toEqual({
      points: P([1, 30], [2, 40], [3, 50], [4, 60], [5, 70], [6, 80], [58, 85], [110, 90]),
      index: 6,
    });
    expect(addPointInGap(P([109, 30], [110, 40]), FULL)?.points.map((p) => p.tempC)).toEqual([54, 109, 110]);
  });

  it("removes a point while more than two are left", () => {
    expect(temps(removePoint(THREE, 1)!)).toEqual([40, 80]);
    expect(removePoint(P([40, 30], [80, 80]), 0)).toBeNull();
  });

  it("'Automatic below' follows the first point unless it was set elsewhere", () => {
    const saved: FanCurve = { points: THREE, hysteresisC: 3, spinDownS: 5, autoBelowC: 40 };
    const following = draftFrom(saved, FULL);
    expect(following.autoBelowC).toBeNull();
    expect(curveOf({ ...following, points: movePoint(following.points, 0, 35, 30, FULL) }).autoBelowC).toBe(35);
    expect(curveOf(draftFrom({ ...saved, autoBelowC: 30 }, FULL)).autoBelowC).toBe(30);
    expect(curveOf(draftFrom(null, { min: 45, max: 100 }))).toEqual({ points: P([40, 45], [60, 50], [80, 80]), hysteresisC: 3, spinDownS: 5, autoBelowC: 40 });
  });
});

describe("the curve as the service runs it", () => {
  it("is linear between points and flat beyond the ends", () => {
    expect([0, 40, 50, 70, 80, 110].map((t) => speedAt(THREE, t))).toEqual([30, 30, 40, 65, 80, 80]);
  });

  it("refuses what the service refuses, each with its reason", () => {
    const good: FanCurve = { points: THREE, hysteresisC: 3, spinDownS: 5, autoBelowC: 40 };
    expect(curveProblem(good)).toBeNull();
    const bad: [Partial<FanCurve>, RegExp][] = [
      [{ points: P([40, 30]) }, /2 to 8 points/],
      [{ points: P([40, 30], [40, 50]) }, /rise/],
      [{ points: P([40, 30], [111, 50]) }, /Point 2: the temperature/],
      [{ points: P([40, 30.5], [60, 50]) }, /Point 1: the speed/],
      [{ hysteresisC: 21 }, /hysteresis/],
      [{ spinDownS: -1 }, /spin-down/],
      [{ autoBelowC: 120 }, /Automatic below/],
    ];
    for (const [patch, reason] of bad) expect(curveProblem({ ...good, ...patch }), JSON.stringify(patch)).toMatch(reason);
  });
});

describe("the chart's geometry", () => {
  it("maps values to pixels and back, held inside the axes", () => {
    const frame = chartFrame(500, 240);
    for (const [tempC, pct] of [[0, 0], [55, 45], [110, 100]]) {
      expect(frame.valueAt(frame.xOf(tempC), frame.yOf(pct))).toEqual({ tempC, pct });
    }
    expect(frame.valueAt(-50, 1000)).toEqual({ tempC: 0, pct: 0 });
    expect(frame.valueAt(9999, -50)).toEqual({ tempC: 110, pct: 100 });
  });

  it("draws the line from 0 °C to 110 °C, flat beyond the end points", () => {
    const frame = chartFrame(500, 240);
    const corners = linePath(frame, THREE).split(/[ML]/).filter(Boolean).map((pair) => pair.trim().split(" ").map(Number));
    expect(corners).toHaveLength(5);
    const near = (corner: number[], tempC: number, pct: number) => {
      expect(corner[0]).toBeCloseTo(frame.xOf(tempC), 1);
      expect(corner[1]).toBeCloseTo(frame.yOf(pct), 1);
    };
    near(corners[0], 0, 30);
    near(corners[1], 40, 30);
    near(corners[3], 80, 80);
    near(corners[4], 110, 80);
  });
});

describe("the fan card's mode", () => {
  const status = (fanManual: boolean | null) => ({ fanManual }) as GpuControlStatus;
  const service = (fan: NonNullable<TuningServiceState["saved"]>["fan"], curve: TuningServiceState["curve"] = null) =>
    ({ saved: { fan }, curve }) as TuningServiceState;
  const CURVE: FanCurve = { points: THREE, hysteresisC: 3, spinDownS: 5, autoBelowC: 40 };

  it("is Curve when the saved fan is a curve, else Fixed when the fan is manual, else Automatic", () => {
    const cases: [TuningServiceState | null, boolean | null, string][] = [
      [service({ curve: CURVE }), false, "curve"],
      [service({ curve: CURVE }), true, "curve"],
      [service({ targetPct: 60 }), true, "fixed"],
      [service("auto"), true, "fixed"],
      [service("auto"), false, "auto"],
      [null, true, "fixed"],
      [null, null, "auto"],
    ];
    for (const [svc, manual, mode] of cases) expect(fanModeShown(svc, status(manual)), JSON.stringify([svc?.saved, manual])).toBe(mode);
  });

  it("says what the service does with the curve", () => {
    expect(curveLine(service({ curve: CURVE }, { tempC: 62, targetPct: 45, automatic: false, at: 1 }))).toBe("Curve running: 45% at 62 °C");
    expect(curveLine(service({ curve: CURVE }, { tempC: 35, targetPct: null, automatic: true, at: 1 }))).toBe("Curve running: automatic below 40 °C");
    expect(curveLine(service({ curve: CURVE }))).toBe("The curve is saved; the tuning service is not running it.");
    expect(curveLine(service("auto"))).toBeNull();
  });
});

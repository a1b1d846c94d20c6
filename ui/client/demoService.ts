/**
 * The tuning service on demo data: "Apply at startup" on, the clocks held
 * back because the driver changed, and the fan on a saved curve that the
 * service runs. A curve sent in the demo is checked as the backend checks it
 * and kept for the rest of the visit.
 */
import { BackendError } from "./bridge";
import { curveProblem, speedAt } from "./fanCurve";
import type { FanCurve, TuningServiceState } from "./schema";

const DEMO_SAVED_AT = 1_767_000_000;
/** The temperature the demo service last read (the demo GPU's live figure moves around it). */
const DEMO_SERVICE_TEMP_C = 47;
/** The demo fan's range. */
const DEMO_FAN_MIN = 30;

export const DEMO_CURVE: FanCurve = {
  points: [
    { tempC: 40, pct: 30 },
    { tempC: 55, pct: 45 },
    { tempC: 70, pct: 70 },
    { tempC: 85, pct: 100 },
  ],
  hysteresisC: 3,
  spinDownS: 5,
  autoBelowC: 40,
};

let savedCurve: FanCurve = DEMO_CURVE;
let curveSavedAt = DEMO_SAVED_AT + 3600;

/** What the demo service runs: automatic below the curve's threshold, else the curve's speed. */
function curveRun(curve: FanCurve): TuningServiceState["curve"] {
  const tempC = DEMO_SERVICE_TEMP_C;
  if (tempC < curve.autoBelowC) return { tempC, targetPct: null, automatic: true, at: curveSavedAt };
  const pct = Math.min(100, Math.max(DEMO_FAN_MIN, Math.round(speedAt(curve.points, tempC))));
  return { tempC, targetPct: pct, automatic: false, at: curveSavedAt };
}

export function demoTuningService(): TuningServiceState {
  const saved = {
    powerLimitW: 240,
    persistence: true,
    coreOffsetMhz: 150,
    memoryOffsetMhz: 800,
    clockLock: null,
    fan: { curve: structuredClone(savedCurve) },
  };
  return {
    enabled: true,
    running: true,
    applied: { ...saved, coreOffsetMhz: null, memoryOffsetMhz: null },
    appliedAt: DEMO_SAVED_AT + 3600,
    heldBack: ["coreOffsetMhz", "memoryOffsetMhz", "clockLock"],
    heldBackReason: "The driver changed since you confirmed these clocks",
    reapplied: 1,
    lastReapplied: { at: DEMO_SAVED_AT + 5400, what: ["powerLimitW"] },
    saved: { ...saved, driverVersion: "615.44.01", confirmedAt: DEMO_SAVED_AT },
    adminAvailable: true,
    error: null,
    curve: curveRun(savedCurve),
  };
}

/** `set_fan_curve` on demo data: refuses what the backend refuses, else keeps the curve. */
export function demoSetFanCurve(curve: FanCurve, now: number): TuningServiceState {
  const problem = curveProblem(curve);
  if (problem !== null) throw new BackendError(problem);
  savedCurve = structuredClone(curve);
  curveSavedAt = now;
  return demoTuningService();
}

/** Tests: the demo service starts over. */
export function resetDemoService(): void {
  savedCurve = DEMO_CURVE;
  curveSavedAt = DEMO_SAVED_AT + 3600;
}

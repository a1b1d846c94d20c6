/**
 * The fan card's three modes and what the card says about the tuning
 * service's curve. Pure functions of the `gpu_control` record and the
 * `tuning_service` record.
 */
import { formatNumber, type FanCurve, type GpuControlStatus, type TuningServiceState } from "../../client";
import type { Choice } from "../../frame/pieces";

export type FanMode = "auto" | "fixed" | "curve";

export const FAN_MODES: readonly Choice<FanMode>[] = [
  { value: "auto", label: "Automatic" },
  { value: "fixed", label: "Fixed" },
  { value: "curve", label: "Curve" },
];

export const CURVE_NEEDS_SERVICE = "Curve mode needs the tuning service. Turn on “Apply at startup” first.";

/** The curve the service has saved as the fan mode, if it is one. */
export function savedCurve(service: TuningServiceState | null): FanCurve | null {
  const fan = service?.saved?.fan;
  return fan !== null && typeof fan === "object" && "curve" in fan ? fan.curve : null;
}

/** The mode the card opens in: Curve when the saved fan is a curve, else Fixed when the fan is manual, else Automatic. */
export function fanModeShown(service: TuningServiceState | null, status: GpuControlStatus): FanMode {
  if (savedCurve(service) !== null) return "curve";
  return status.fanManual === true ? "fixed" : "auto";
}

/** Whether the service can run a curve: "Apply at startup" is on and a tuning is saved. */
export const serviceReady = (service: TuningServiceState | null) => service?.enabled === true && service.saved !== null;

/** One line on what the service does with the curve now; null when no curve is saved. */
export function curveLine(service: TuningServiceState | null): string | null {
  const curve = savedCurve(service);
  const run = service?.curve ?? null;
  if (run === null) return curve === null ? null : "The curve is saved; the tuning service is not running it.";
  if (run.automatic || run.targetPct === null) {
    return curve === null ? "Curve running: automatic control" : `Curve running: automatic below ${curve.autoBelowC} °C`;
  }
  const at = run.tempC === null ? "" : ` at ${formatNumber(run.tempC)} °C`;
  return `Curve running: ${formatNumber(run.targetPct)}%${at}`;
}

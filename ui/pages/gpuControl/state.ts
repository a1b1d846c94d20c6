/**
 * What the GPU Control cards share: the actions, the values the user is
 * editing, and the texts and ranges derived from a `gpu_control` record.
 */
import { formatNumber, type GpuControlStatus, type DriverRange, type TuningServiceState } from "../../client";
import { formatOffset } from "../../client/format-tuning";
import type { FanMode } from "./fanMode";

export const APPLIED_MESSAGE = "Applied. The values above were re-read from the GPU.";

/** The page's actions; the key names the control that shows the loading state. */
export type ActionKey =
  | "reset"
  | "power"
  | "power-reset"
  | "persistence"
  | "fan"
  | "fan-auto"
  | "fan-curve"
  | "offsets"
  | "offsets-reset"
  | "clock-lock"
  | "clock-unlock"
  | "keep"
  | "revert"
  | "startup"
  | "reapply-offsets"
  | "reapply-lock";

/** Values the user is editing, not yet sent to the GPU. */
export interface PendingControl {
  power: number;
  /** The fan mode the user picked; null shows the mode the records say is in force. */
  fanMode: FanMode | null;
  fanTarget: number;
  core: number;
  memory: number;
  lockMin: number;
  lockMax: number;
}

export const PENDING_BEFORE_RECORD: PendingControl = {
  power: 0,
  fanMode: null,
  fanTarget: 30,
  core: 0,
  memory: 0,
  lockMin: 210,
  lockMax: 3000,
};

/**
 * Pending values after a new record. The lock values are taken only from the
 * first record of a visit: the driver reports no active lock, so later they
 * stay as the user left them. The fan mode picked stays too (the fan's own
 * writes put it back to the mode in force).
 */
export function followRecord(previous: PendingControl, record: GpuControlStatus, firstRecord: boolean): PendingControl {
  return {
    power: record.powerLimitW ?? record.powerMinW ?? 0,
    fanMode: previous.fanMode,
    fanTarget: record.fanTargetPct ?? fanRange(record).min,
    core: record.coreOffsetMhz ?? 0,
    memory: record.memoryOffsetMhz ?? 0,
    lockMin: firstRecord ? record.clockLockMinMhz : previous.lockMin,
    lockMax: firstRecord ? (record.clockLockMaxMhz ?? record.clockLockMinMhz) : previous.lockMax,
  };
}

export function accessLabel(status: GpuControlStatus): { label: string; detail: string; canWrite: boolean } {
  const canWrite = status.adminAvailable || status.passwordless;
  if (status.passwordless) return { label: "Passwordless", detail: "Quorvanel helper installed", canWrite };
  if (canWrite) return { label: "Admin ready", detail: "pkexec / polkit available", canWrite };
  return { label: "Read-only", detail: "pkexec not found", canWrite };
}

export function powerRange(status: GpuControlStatus): string {
  if (status.powerMinW === null || status.powerMaxW === null) return "Range unavailable";
  return `${formatNumber(status.powerMinW)}–${formatNumber(status.powerMaxW)} W`;
}

export function fanState(status: GpuControlStatus, service: TuningServiceState | null): string {
  if (service?.curve) return "Fan curve";
  if (status.fanManual === null) return "State unavailable";
  return status.fanManual ? "Manual target" : "Automatic curve";
}

export const offsetOrDash = (value: number | null) => (value === null ? "—" : formatOffset(value, "MHz"));

/** The fixed bounds, narrowed to what the driver reports it accepts (when it says). */
function within(min: number, max: number, driver: DriverRange | null | undefined): { min: number; max: number } {
  if (!driver) return { min, max };
  const lo = Math.max(min, driver.min);
  const hi = Math.min(max, driver.max);
  return lo <= hi ? { min: lo, max: hi } : { min, max };
}

export const fanRange = (s: GpuControlStatus) => within(s.fanMinPct, s.fanMaxPct, s.fanRangePct);
export const coreRange = (s: GpuControlStatus) => within(s.coreOffsetMin, s.coreOffsetMax, s.coreOffsetRangeMhz);
export const memoryRange = (s: GpuControlStatus) => within(s.memoryOffsetMin, s.memoryOffsetMax, s.memoryOffsetRangeMhz);

/** What a write asked for, to compare with what the GPU reports afterwards. */
export type Asked = { kind: "fan"; pct: number } | { kind: "offsets"; core: number; memory: number } | { kind: "curve" };

export const CURVE_APPLIED_MESSAGE = "Applied. The tuning service runs the curve from now on, also with the window closed.";

/**
 * The success notice after a write: the plain "Applied." line, or, when the
 * driver holds other values than were asked (it snaps offsets to the
 * hardware's step), what it holds.
 */
export function appliedMessage(asked: Asked | null, status: GpuControlStatus): string {
  if (asked?.kind === "curve") return CURVE_APPLIED_MESSAGE;
  const held: string[] = [];
  if (asked?.kind === "offsets") {
    if (status.coreOffsetMhz !== null && status.coreOffsetMhz !== asked.core) {
      held.push(`${formatOffset(status.coreOffsetMhz, "MHz")} for the core offset`);
    }
    if (status.memoryOffsetMhz !== null && status.memoryOffsetMhz !== asked.memory) {
      held.push(`${formatOffset(status.memoryOffsetMhz, "MHz")} for the memory offset`);
    }
  } else if (asked?.kind === "fan" && status.fanTargetPct !== null && status.fanTargetPct !== asked.pct) {
    held.push(`${status.fanTargetPct}% for the fan target`);
  }
  if (held.length === 0) return APPLIED_MESSAGE;
  return `Applied. The driver holds ${held.join(" and ")}.`;
}

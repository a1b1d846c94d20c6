/**
 * The confirm-or-revert step on demo data: a clock lock that waits for Keep
 * from the first read on, and reverts by itself 15 s later, as the backend
 * does. The driver reports no lock, so nothing else in the demo changes.
 */
import { BackendError } from "./bridge";
import type { TuningPendingState, TuningServiceState } from "./schema";

export const DEMO_CONFIRM_MS = 15_000;
const DEMO_LOCK = { minMhz: 1410, maxMhz: 1905 };

let deadline: number | null = null;
let settled: TuningPendingState["outcome"] | "kept" | null = null;

function settleIfDue(now: number): void {
  if (settled === null && deadline !== null && now >= deadline) {
    settled = { ok: true, message: "Reverted to the earlier clocks." };
  }
}

export function demoTuningPending(now: number): TuningPendingState {
  if (deadline === null) deadline = now + DEMO_CONFIRM_MS;
  settleIfDue(now);
  if (settled !== null) return { pending: null, outcome: settled === "kept" ? null : settled };
  return {
    pending: { kind: "lock", current: DEMO_LOCK, previous: null, secondsLeft: Math.max(0, Math.ceil((deadline - now) / 1000)) },
    outcome: null,
  };
}

const NOTHING_WAITING = "No clock change is waiting for Keep or Revert.";

export function demoKeepTuning(now: number): void {
  settleIfDue(now);
  if (deadline === null || settled !== null) throw new BackendError(NOTHING_WAITING);
  settled = "kept";
}

export function demoRevertTuning(now: number): void {
  settleIfDue(now);
  if (deadline === null || settled !== null) throw new BackendError(NOTHING_WAITING);
  settled = { ok: true, message: "Reverted to the earlier clocks." };
}

/** Tests: the demo starts over. */
export function resetDemoTuning(): void {
  deadline = null;
  settled = null;
}

const DEMO_SAVED_AT = 1_767_000_000;

/** A service that applies the tuning but holds the clocks back: the driver changed since they were confirmed. */
export function demoTuningService(): TuningServiceState {
  const saved = {
    powerLimitW: 240,
    persistence: true,
    coreOffsetMhz: 150,
    memoryOffsetMhz: 800,
    clockLock: null,
    fan: "auto" as const,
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
  };
}
